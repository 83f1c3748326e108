import clsx from "clsx";
import { FolderOpen, Monitor, Moon, Sun } from "lucide-react";
import { useEffect, useState, type ComponentType } from "react";
import { Button, TextInput, useToast } from "../../blocks";
import { api, appVersion, errorText, revealItemInDir } from "../../bridge";
import type { BrowserStatus, Settings, Theme } from "../../bridge/types";
import { BrowserCard } from "./BrowserCard";
import { dataFilePath, secondsBetweenFromText, sendsPerDayFromText } from "./numbers";
import { SettingsSection } from "./SettingsSection";

export interface SettingsViewProps {
  settings: Settings;
  browser: BrowserStatus | null;
  onSettings: (s: Settings) => Promise<boolean>;
  onBrowser: (b: BrowserStatus) => void;
}

const themes: { theme: Theme; icon: ComponentType<{ size?: number }>; label: string }[] = [
  { theme: "system", icon: Monitor, label: "System" },
  { theme: "light", icon: Sun, label: "Light" },
  { theme: "dark", icon: Moon, label: "Dark" },
];

export function SettingsView({ settings, browser, onSettings, onBrowser }: SettingsViewProps) {
  const showToast = useToast();
  const [dataDir, setDataDir] = useState("");
  const [version, setVersion] = useState("");
  const [browserPath, setBrowserPath] = useState(settings.browser_path ?? "");
  const [sendsText, setSendsText] = useState(String(settings.max_sends_per_day));
  const [secondsText, setSecondsText] = useState(String(settings.min_seconds_between));

  useEffect(() => {
    let alive = true;
    api.dataDir().then((d) => alive && setDataDir(d), () => undefined);
    appVersion().then((v) => alive && setVersion(v), () => undefined);
    return () => {
      alive = false;
    };
  }, []);

  const save = (change: Partial<Settings>) => onSettings({ ...settings, ...change });

  const saveBrowserPath = async () => {
    const trimmed = browserPath.trim();
    if (!(await save({ browser_path: trimmed === "" ? null : trimmed }))) return;
    try {
      onBrowser(await api.browserStatus());
    } catch {
      // The card keeps its last status; the save itself went through.
    }
    showToast("Saved");
  };

  const openData = async () => {
    try {
      await revealItemInDir(dataFilePath(dataDir));
    } catch (e) {
      showToast(errorText(e), "error");
    }
  };

  return (
    <div className="h-full overflow-y-auto">
      <header className="border-b border-border bg-surface px-8 py-5">
        <h1 className="text-lg font-semibold tracking-tight">Settings</h1>
      </header>
      <div className="mx-auto flex max-w-2xl flex-col gap-6 px-8 py-6">
        <SettingsSection title="Browser" description="Corvantis drives a browser in the background to read Google Maps.">
          <BrowserCard browser={browser} onBrowser={onBrowser} />
          <div className="mt-2">
            <label htmlFor="browser-path" className="text-[13px] font-medium">
              Use a specific browser (optional)
            </label>
            <div className="mt-1.5 flex gap-2">
              <TextInput
                id="browser-path"
                placeholder="/usr/bin/chromium"
                value={browserPath}
                onChange={(e) => setBrowserPath(e.target.value)}
              />
              <Button onClick={() => void saveBrowserPath()}>Save</Button>
            </div>
          </div>
        </SettingsSection>

        <SettingsSection
          title="Performance"
          description="How many map areas are searched at once during Thorough and Maximum searches."
        >
          <div className="flex items-center gap-4">
            <input
              type="range"
              min={1}
              max={8}
              step={1}
              aria-label="Parallel tabs"
              value={settings.workers}
              onChange={(e) => void save({ workers: Number(e.target.value) })}
              className="w-full accent-accent"
            />
            <span className="w-28 shrink-0 text-sm whitespace-nowrap tabular-nums">{settings.workers} parallel tabs</span>
          </div>
          <p className="text-xs text-muted">4 suits most computers. Lower it if your PC slows down during searches.</p>
        </SettingsSection>

        <SettingsSection
          title="Website check"
          description="After each search, Corvantis visits every new lead's website (homepage, contact and team pages) to find emails, WhatsApp, people, social profiles, marketing tools, and to score how much the business needs a new website."
        >
          <label className="flex cursor-pointer items-center justify-between">
            <span className="text-sm">Check websites automatically after each search</span>
            <input
              type="checkbox"
              checked={settings.auto_find_emails}
              onChange={(e) => void save({ auto_find_emails: e.target.checked })}
              className="h-4 w-4 accent-accent"
            />
          </label>
          <p className="text-xs text-muted">
            Only use emails for outreach that is lawful where you work (e.g. POPIA in South Africa, GDPR in the EU).
          </p>
        </SettingsSection>

        <SettingsSection
          title="Outreach limits"
          description="Keeps outreach human-paced and protects your reputation. Applies across all flows."
        >
          <div className="grid grid-cols-2 gap-3">
            <label className="flex flex-col gap-1">
              <span className="text-xs font-medium">Messages per day</span>
              <TextInput
                type="number"
                min={1}
                max={200}
                value={sendsText}
                onChange={(e) => setSendsText(e.target.value)}
                onBlur={() => void save({ max_sends_per_day: sendsPerDayFromText(sendsText) })}
              />
            </label>
            <label className="flex flex-col gap-1">
              <span className="text-xs font-medium">Seconds between messages</span>
              <TextInput
                type="number"
                min={0}
                max={3600}
                value={secondsText}
                onChange={(e) => setSecondsText(e.target.value)}
                onBlur={() => void save({ min_seconds_between: secondsBetweenFromText(secondsText) })}
              />
            </label>
          </div>
        </SettingsSection>

        <SettingsSection title="Appearance">
          <div className="grid grid-cols-3 gap-2">
            {themes.map(({ theme, icon: Icon, label }) => {
              const on = settings.theme === theme;
              return (
                <button
                  key={theme}
                  type="button"
                  aria-pressed={on}
                  onClick={() => void save({ theme })}
                  className={clsx(
                    "inline-flex items-center justify-center gap-1 rounded-xl border py-3 text-sm",
                    on ? "border-accent bg-accent-soft font-medium text-accent" : "border-border hover:bg-surface-2",
                  )}
                >
                  <Icon size={16} /> {label}
                </button>
              );
            })}
          </div>
        </SettingsSection>

        <SettingsSection title="Your data" description="Projects and leads are stored only on this computer.">
          <div className="flex items-center gap-2">
            <div
              className="selectable min-w-0 flex-1 truncate rounded-lg bg-surface-2 px-3 py-2 font-mono text-xs"
              data-testid="data-dir"
            >
              {dataDir}
            </div>
            <Button size="sm" onClick={() => void openData()}>
              <FolderOpen size={14} />
              Open
            </Button>
          </div>
        </SettingsSection>

        <p className="mb-4 text-center text-xs text-muted">Corvantis {version}</p>
      </div>
    </div>
  );
}
