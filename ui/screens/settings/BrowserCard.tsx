import { CheckCircle2, Download, XCircle } from "lucide-react";
import { useEffect, useState } from "react";
import { Button, ProgressBar, useToast } from "../../blocks";
import { api, errorText, formatMegabytes, subscribe } from "../../bridge";
import type { BrowserSource, BrowserStatus, DownloadProgress } from "../../bridge/types";

export const browserTitles: Record<BrowserSource, string> = {
  custom: "Custom browser",
  installed: "Installed browser",
  downloaded: "Chromium (downloaded by Corvantis)",
  missing: "No browser found",
};

export function progressLine(progress: DownloadProgress | null): string {
  if (!progress) return "Starting download…";
  if (progress.stage === "unpacking") return "Unpacking…";
  let text = formatMegabytes(progress.downloaded);
  if (progress.total) text += ` of ${formatMegabytes(progress.total)}`;
  return text;
}

export interface BrowserCardProps {
  browser: BrowserStatus | null;
  onBrowser: (b: BrowserStatus) => void;
}

export function BrowserCard({ browser, onBrowser }: BrowserCardProps) {
  const showToast = useToast();
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => subscribe<DownloadProgress>("browser://download", setProgress), []);

  if (!browser) return null;

  const download = async () => {
    // Progress from an earlier download must not show as this one's.
    setProgress(null);
    setBusy(true);
    try {
      const status = await api.installBrowser();
      onBrowser(status);
      showToast("Chromium installed");
    } catch (e) {
      showToast(errorText(e), "error");
    } finally {
      setBusy(false);
      setProgress(null);
    }
  };

  const missing = browser.source === "missing";
  const fraction = progress && progress.total ? progress.downloaded / progress.total : null;

  return (
    <div className="flex flex-col gap-3 rounded-xl bg-surface-2 p-4" data-testid="browser-card">
      <div className="flex items-start gap-3">
        {missing ? (
          <XCircle size={18} className="mt-0.5 shrink-0 text-bad" />
        ) : (
          <CheckCircle2 size={18} className="mt-0.5 shrink-0 text-good" />
        )}
        <div className="min-w-0 flex-1">
          <div className="text-sm font-medium">{browserTitles[browser.source] ?? browserTitles.missing}</div>
          {browser.path !== null ? (
            <div className="selectable truncate text-xs text-muted" title={browser.path}>
              {browser.path}
            </div>
          ) : (
            <div className="text-xs text-muted">
              Install Google Chrome, or download a private copy of Chromium (about 150 MB).
            </div>
          )}
        </div>
        {missing && (
          <Button variant="primary" size="sm" disabled={busy} onClick={() => void download()}>
            <Download size={14} />
            Download
          </Button>
        )}
      </div>
      {busy && (
        <div>
          <ProgressBar value={fraction} />
          <div className="mt-1 text-xs text-muted">{progressLine(progress)}</div>
        </div>
      )}
    </div>
  );
}
