import { Download, Loader2, Sparkles, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Button, ProgressBar } from "../../blocks";
import { checkUpdate, errorText, installUpdate, restartApp, type UpdateInfo } from "../../bridge";

export const FIRST_CHECK_MS = 5000;
export const CHECK_EVERY_MS = 21_600_000;

type Step =
  | { kind: "idle" }
  | { kind: "downloading"; received: number; total: number | null }
  | { kind: "installing" }
  | { kind: "error"; message: string };

const mb = (bytes: number) => (bytes / 1048576).toFixed(1);

export function UpdateBanner() {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [dismissed, setDismissed] = useState<string | null>(null);
  const [step, setStep] = useState<Step>({ kind: "idle" });
  const installing = useRef(false);
  const alive = useRef(true);

  const check = useCallback(async () => {
    if (installing.current) return;
    try {
      const found = await checkUpdate();
      if (found && alive.current) setUpdate(found);
    } catch (e) {
      console.error("update check failed", e);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    const first = setTimeout(() => void check(), FIRST_CHECK_MS);
    const every = setInterval(() => void check(), CHECK_EVERY_MS);
    return () => {
      alive.current = false;
      clearTimeout(first);
      clearInterval(every);
    };
  }, [check]);

  if (!update || update.version === dismissed) return null;

  const start = async () => {
    installing.current = true;
    let received = 0;
    let total: number | null = null;
    setStep({ kind: "downloading", received, total });
    try {
      await installUpdate((p) => {
        if (p.event === "Started") {
          total = p.contentLength;
          setStep({ kind: "downloading", received, total });
        } else if (p.event === "Progress") {
          received += p.chunkLength;
          setStep({ kind: "downloading", received, total });
        } else {
          setStep({ kind: "installing" });
        }
      });
      await restartApp();
    } catch (e) {
      installing.current = false;
      setStep({ kind: "error", message: errorText(e) });
    }
  };

  const busy = step.kind === "downloading" || step.kind === "installing";
  const notes = update.notes.trim();
  const later = () => setDismissed(update.version);

  return (
    <div
      role="region"
      aria-label="Update"
      className="fixed right-5 bottom-5 z-40 w-[360px] rounded-2xl border border-border bg-surface p-4 shadow-xl"
    >
      <div className="flex items-start gap-3">
        <div className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-accent-soft text-accent">
          <Sparkles size={16} />
        </div>
        <div className="min-w-0 flex-1">
          <div className="text-sm font-semibold">Corvantis {update.version} is available</div>
          <div className="text-xs text-muted">You have {update.currentVersion}</div>
        </div>
        {!busy && (
          <button type="button" title="Later" aria-label="Later" onClick={later} className="text-muted">
            <X size={14} />
          </button>
        )}
      </div>
      {notes && (
        <div className="selectable mt-3 max-h-36 overflow-y-auto rounded-lg bg-surface-2 px-3 py-2 text-xs whitespace-pre-line text-fg">
          {notes}
        </div>
      )}
      {step.kind === "downloading" && (
        <div className="mt-3">
          <ProgressBar value={step.total ? step.received / step.total : null} />
          <div className="mt-1 text-xs text-muted">
            Downloading… {mb(step.received)} MB{step.total !== null && ` of ${mb(step.total)} MB`}
          </div>
        </div>
      )}
      {step.kind === "installing" && (
        <div className="mt-3 flex items-center gap-2 text-xs text-muted">
          <Loader2 size={13} className="animate-spin" />
          Installing. Corvantis will close and reopen.
        </div>
      )}
      {step.kind === "error" && (
        <div className="mt-3 rounded-lg bg-bad/10 px-3 py-2 text-xs text-bad">Update failed: {step.message}</div>
      )}
      {!busy && (
        <>
          <div className="mt-3 flex justify-end gap-2">
            <Button variant="ghost" size="sm" onClick={later}>
              Later
            </Button>
            <Button variant="primary" size="sm" onClick={() => void start()}>
              <Download size={14} />
              {step.kind === "error" ? "Try again" : "Update now"}
            </Button>
          </div>
          <p className="mt-2 text-[11px] text-muted">Corvantis restarts to finish. Your leads and settings are kept.</p>
        </>
      )}
    </div>
  );
}
