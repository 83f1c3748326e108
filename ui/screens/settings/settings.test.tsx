import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { ToastProvider } from "../../blocks";
import { api } from "../../bridge";
import type { BrowserStatus, Settings } from "../../bridge/types";
import { defaultSettings, installFakeBackend, type FakeBackend } from "../../fake/backend";
import { BrowserCard } from "./BrowserCard";
import { SettingsView } from "./SettingsView";
import { CHECK_EVERY_MS, FIRST_CHECK_MS, UpdateBanner } from "./UpdateBanner";

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

const MB = 1048576;

/** The settings view with a save handler that behaves like the frame's. */
function renderSettings(initial: Partial<Settings> = {}, browser: BrowserStatus = { path: "/usr/bin/chromium", source: "installed" }) {
  const saved: Settings[] = [];
  function Host() {
    const [settings, setSettings] = useState<Settings>({ ...defaultSettings(), last_project: 4, ...initial });
    const [b, setB] = useState<BrowserStatus>(browser);
    return (
      <SettingsView
        settings={settings}
        browser={b}
        onBrowser={setB}
        onSettings={async (s) => {
          setSettings(s);
          saved.push(s);
          try {
            await api.saveSettings(s);
            return true;
          } catch {
            return false;
          }
        }}
      />
    );
  }
  render(
    <ToastProvider>
      <Host />
    </ToastProvider>,
  );
  return saved;
}

describe("settings view", () => {
  it.each([
    ["Messages per day", "0", "max_sends_per_day", 25],
    ["Messages per day", "", "max_sends_per_day", 25],
    ["Messages per day", "-3", "max_sends_per_day", 1],
    ["Messages per day", "500", "max_sends_per_day", 500],
    ["Messages per day", "2.5", "max_sends_per_day", 3],
    ["Seconds between messages", "", "min_seconds_between", 0],
    ["Seconds between messages", "-10", "min_seconds_between", 0],
    ["Seconds between messages", "12.4", "min_seconds_between", 12],
  ] as const)("%s typed %j saves %s = %i on leaving the field", async (label, text, key, value) => {
    const saved = renderSettings();
    const field = screen.getByLabelText(label);
    fireEvent.change(field, { target: { value: text } });
    fireEvent.blur(field);
    await screen.findByText("Corvantis 0.9.0");
    expect(saved).toHaveLength(1);
    expect(saved[0][key]).toBe(value);
    // The field keeps what was typed; the rest of the record goes back unchanged.
    expect((field as HTMLInputElement).value).toBe(text);
    expect(saved[0].last_project).toBe(4);
    expect(fake.state.settings[key]).toBe(value);
  });

  it("a fractional entry no longer makes later saves fail", async () => {
    renderSettings();
    const field = screen.getByLabelText("Seconds between messages");
    fireEvent.change(field, { target: { value: "1.5" } });
    fireEvent.blur(field);
    fireEvent.click(screen.getByRole("button", { name: /Dark/ }));
    await screen.findByText("Corvantis 0.9.0");
    await act(async () => undefined);
    expect(fake.state.settings.theme).toBe("dark");
    expect(fake.state.settings.min_seconds_between).toBe(2);
  });

  it("saves the slider, the tick box and the theme as whole records", async () => {
    const saved = renderSettings();
    fireEvent.change(screen.getByLabelText("Parallel tabs"), { target: { value: "6" } });
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(screen.getByRole("button", { name: /Light/ }));
    await screen.findByText("6 parallel tabs");
    expect(saved.map((s) => [s.workers, s.auto_find_emails, s.theme])).toEqual([
      [6, true, "system"],
      [6, false, "system"],
      [6, false, "light"],
    ]);
    expect(screen.getByRole("button", { name: /Light/ })).toHaveAttribute("aria-pressed", "true");
  });

  it.each([
    ["  /opt/chrome/chrome  ", "/opt/chrome/chrome"],
    ["   ", null],
  ])("browser path %j saves %j, then re-reads the status and says Saved", async (text, value) => {
    const saved = renderSettings({ browser_path: "/old" });
    fake.state.browser = { path: "/opt/chrome/chrome", source: "custom" };
    fireEvent.change(screen.getByPlaceholderText("/usr/bin/chromium"), { target: { value: text } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Saved")).toBeInTheDocument();
    expect(saved[0].browser_path).toBe(value);
    expect(screen.getByText("Custom browser")).toBeInTheDocument();
  });

  it("shows no Saved and reads no status when the save fails", async () => {
    renderSettings();
    fake.fail("save_settings", "I/O error on settings.json: read-only");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Corvantis 0.9.0");
    await act(async () => undefined);
    expect(screen.queryByText("Saved")).toBeNull();
    expect(fake.names()).not.toContain("browser_status");
  });

  it("shows the data folder and reveals the database file with '/'", async () => {
    renderSettings();
    const box = await screen.findByText("/home/user/.local/share/app.corvantis.desktop");
    expect(box).toHaveClass("selectable");
    fireEvent.click(screen.getByRole("button", { name: /Open/ }));
    await act(async () => undefined);
    expect(fake.calls.at(-1)).toEqual({
      kind: "op",
      name: "reveal",
      args: { path: "/home/user/.local/share/app.corvantis.desktop/leads.db" },
    });
  });

  it("leaves the folder and version empty when they cannot be read, and reports a failed Open", async () => {
    fake.fail("data_dir", "x");
    fake.fail("op:version", "y");
    fake.fail("op:reveal", "No file manager found");
    renderSettings();
    await act(async () => undefined);
    expect(screen.getByTestId("data-dir").textContent).toBe("");
    expect(screen.getByText(/^Corvantis\s*$/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: /Open/ }));
    expect(await screen.findByRole("alert")).toHaveTextContent("No file manager found");
  });
});

describe("browser card", () => {
  function renderCard(browser: BrowserStatus | null) {
    function Host() {
      const [b, setB] = useState(browser);
      return <BrowserCard browser={b} onBrowser={setB} />;
    }
    return render(
      <ToastProvider>
        <Host />
      </ToastProvider>,
    );
  }
  const line = () => screen.getByRole("progressbar").nextElementSibling!.textContent;

  it("shows nothing before a status arrives", () => {
    const { container } = renderCard(null);
    expect(container.querySelector("[data-testid=browser-card]")).toBeNull();
  });

  it("downloads Chromium with live progress, then shows the new browser", async () => {
    renderCard({ path: null, source: "missing" });
    expect(screen.getByText("No browser found")).toBeInTheDocument();
    expect(screen.getByText("Install Google Chrome, or download a private copy of Chromium (about 150 MB).")).toBeInTheDocument();
    const d = fake.hold("install_browser");
    fireEvent.click(screen.getByRole("button", { name: /Download/ }));
    await d.arrived;
    expect(screen.getByRole("button", { name: /Download/ })).toBeDisabled();
    expect(line()).toBe("Starting download…");
    act(() => fake.emit("browser://download", { downloaded: 2 * MB, total: 150 * MB, stage: "downloading" }));
    expect(line()).toBe("2 MB of 150 MB");
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "1");
    act(() => fake.emit("browser://download", { downloaded: 150 * MB, total: 150 * MB, stage: "unpacking" }));
    expect(line()).toBe("Unpacking…");
    await act(async () => d.resolve({ path: "/data/chromium/chrome", source: "downloaded" }));
    expect(screen.getByText("Chromium (downloaded by Corvantis)")).toBeInTheDocument();
    expect(screen.getByText("/data/chromium/chrome")).toHaveClass("selectable");
    expect(screen.getByText("Chromium installed")).toBeInTheDocument();
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  it("shows the moving bar and the size alone when the total is unknown", async () => {
    renderCard({ path: null, source: "missing" });
    const d = fake.hold("install_browser");
    fireEvent.click(screen.getByRole("button", { name: /Download/ }));
    await d.arrived;
    act(() => fake.emit("browser://download", { downloaded: 3 * MB, total: null, stage: "downloading" }));
    expect(line()).toBe("3 MB");
    expect(document.querySelector("[data-indeterminate]")).not.toBeNull();
    await act(async () => d.reject("Couldn't download Chromium: connection reset"));
    expect(screen.getByRole("alert")).toHaveTextContent("Couldn't download Chromium: connection reset");
    expect(screen.getByRole("button", { name: /Download/ })).toBeEnabled();
    expect(screen.getByText("No browser found")).toBeInTheDocument();
  });

  it.each([
    ["custom", "Custom browser"],
    ["installed", "Installed browser"],
    ["downloaded", "Chromium (downloaded by Corvantis)"],
  ] as const)("source %s reads %s without a Download button", (source, title) => {
    renderCard({ path: "/x/chrome", source });
    expect(screen.getByText(title)).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Download/ })).toBeNull();
  });
});

describe("update banner", () => {
  const update = (version: string, notes = "") => ({ version, current_version: "0.9.0", notes });

  async function mount() {
    vi.useFakeTimers();
    const r = render(<UpdateBanner />);
    return r;
  }
  const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  const checks = () => fake.names().filter((n) => n === "op:update_check").length;

  it("checks 5 s after start and every 6 hours; Later hides a version until a newer one", async () => {
    fake.reply("op:update_check", update("1.0.0", "  Faster searches\nNew export  "));
    await mount();
    await tick(FIRST_CHECK_MS - 1);
    expect(checks()).toBe(0);
    await tick(1);
    expect(checks()).toBe(1);
    expect(screen.getByText("Corvantis 1.0.0 is available")).toBeInTheDocument();
    expect(screen.getByText("You have 0.9.0")).toBeInTheDocument();
    expect(screen.getByText(/Faster searches/).textContent).toBe("Faster searches\nNew export");

    fireEvent.click(screen.getAllByRole("button", { name: "Later" })[1]);
    expect(screen.queryByRole("region", { name: "Update" })).toBeNull();
    await tick(CHECK_EVERY_MS - FIRST_CHECK_MS);
    expect(checks()).toBe(2);
    expect(screen.queryByRole("region", { name: "Update" })).toBeNull();

    fake.reply("op:update_check", update("1.1.0"));
    await tick(CHECK_EVERY_MS);
    expect(checks()).toBe(3);
    expect(screen.getByText("Corvantis 1.1.0 is available")).toBeInTheDocument();
    expect(screen.queryByText(/Faster searches/)).toBeNull();
  });

  it.each([
    ["a failed check", () => fake.fail("op:update_check", "The updater is not available."), 1],
    ["no update", () => fake.reply("op:update_check", null), 0],
  ])("shows nothing after %s", async (_label, setup, logged) => {
    const err = vi.spyOn(console, "error").mockImplementation(() => undefined);
    setup();
    await mount();
    await tick(FIRST_CHECK_MS);
    expect(screen.queryByRole("region", { name: "Update" })).toBeNull();
    expect(err.mock.calls.filter((c) => c[0] === "update check failed")).toHaveLength(logged);
    err.mockRestore();
  });

  it("downloads with progress, skips checks while installing, and offers Try again after a failure", async () => {
    fake.reply("op:update_check", update("1.0.0"));
    await mount();
    await tick(FIRST_CHECK_MS);
    const install = fake.hold("op:update_install");
    fireEvent.click(screen.getByRole("button", { name: /Update now/ }));
    await tick(0);
    expect(screen.getByText("Downloading… 0.0 MB")).toBeInTheDocument();
    act(() => fake.emit("updater://progress", { event: "Started", data: { contentLength: 40 * MB } }));
    act(() => fake.emit("updater://progress", { event: "Progress", data: { chunkLength: 12.3 * MB } }));
    expect(screen.getByText("Downloading… 12.3 MB of 40.0 MB")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Later" })).toBeNull();

    await tick(CHECK_EVERY_MS);
    expect(checks()).toBe(1);

    await act(async () => install.reject("signature did not verify"));
    expect(screen.getByText("Update failed: signature did not verify")).toBeInTheDocument();
    expect(screen.queryByText(/Downloading/)).toBeNull();

    const again = fake.hold("op:update_install");
    fireEvent.click(screen.getByRole("button", { name: /Try again/ }));
    await tick(0);
    act(() => fake.emit("updater://progress", { event: "Finished" }));
    expect(screen.getByText("Installing. Corvantis will close and reopen.")).toBeInTheDocument();
    await act(async () => again.resolve(null));
    expect(fake.names()).toContain("op:restart");
  });

  it("reports a failed restart in the banner", async () => {
    fake.reply("op:update_check", update("1.0.0"));
    fake.fail("op:restart", "could not restart");
    fake.reply("op:update_install", null);
    await mount();
    await tick(FIRST_CHECK_MS);
    fireEvent.click(screen.getByRole("button", { name: /Update now/ }));
    await tick(0);
    expect(screen.getByText("Update failed: could not restart")).toBeInTheDocument();
  });
});
