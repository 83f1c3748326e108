import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../blocks";
import type { Run } from "../../bridge/types";
import { installFakeBackend, type FakeBackend, type FakeScenario } from "../../fake/backend";
import failedRun from "../../fake/fixtures/failed-run.json";
import firstStart from "../../fake/fixtures/first-start.json";
import twoProjects from "../../fake/fixtures/two-projects.json";
import { App, NO_BROWSER_TEXT, REFRESH_MS, WHATS_NEW_KEY, WHATS_NEW_TEXT, doneToast } from "./App";
import type { ProjectViewProps } from "./types";
import { flushTimers } from "../../test/timers";

let fake: FakeBackend;
let latest: ProjectViewProps | null = null;
let unmount: () => void = () => undefined;

function Probe(p: ProjectViewProps) {
  latest = p;
  return (
    <div data-testid="pv">
      {p.project.name}|{p.refreshKey}
    </div>
  );
}

const clone = <T,>(v: T): T => structuredClone(v);

const flush = () => flushTimers(5);

async function start(scenario: FakeScenario, edit?: (f: FakeBackend) => void) {
  fake = installFakeBackend(clone(scenario));
  edit?.(fake);
  ({ unmount } = render(
    <ToastProvider>
      <App projectView={Probe} />
    </ToastProvider>,
  ));
  await flush();
}

const sidebar = () => screen.getByRole("complementary");
const count = (name: string) => fake.names().filter((n) => n === name).length;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  latest = null;
  document.documentElement.classList.remove("dark");
});
afterEach(() => {
  fake?.uninstall();
  vi.useRealTimers();
});

describe("start-up", () => {
  it.each([
    ["the last project", 1, "Plumbers, Leeds"],
    ["the newest project when the last one is gone", 99, "Dentists, Cape Town"],
    ["the newest project when none was saved", null, "Dentists, Cape Town"],
  ])("opens %s", async (_label, last, name) => {
    const s = clone(twoProjects) as FakeScenario;
    s.state!.settings!.last_project = last;
    await start(s);
    expect(screen.getByTestId("pv").textContent).toBe(`${name}|0`);
    // Opening at start-up is not a selection by the user and saves nothing.
    expect(count("save_settings")).toBe(0);
  });

  it("shows the welcome screen and no project rows when there are none", async () => {
    await start(firstStart as FakeScenario);
    expect(within(sidebar()).getByText("No projects yet.")).toBeInTheDocument();
    expect(screen.getByText("Welcome to Corvantis")).toBeInTheDocument();
    expect(screen.getByText("No browser found")).toBeInTheDocument();
    expect(localStorage.getItem(WHATS_NEW_KEY)).toBeNull();
  });

  it("marks projects with a running or queued run with a spinner", async () => {
    await start(twoProjects as FakeScenario);
    const rows = within(sidebar()).getAllByRole("button", { name: /Dentists|Plumbers/ });
    expect(within(rows[0]).queryByLabelText("Running")).not.toBeNull();
    expect(within(rows[1]).queryByLabelText("Running")).toBeNull();
    expect(rows[0].textContent).toContain((1250).toLocaleString());
  });

  it("stays on the bare background with an error toast when the load fails", async () => {
    await start(twoProjects as FakeScenario, (f) => f.fail("get_settings", "database error: locked"));
    expect(screen.getByRole("alert").textContent).toBe("database error: locked");
    expect(screen.queryByRole("complementary")).toBeNull();
  });

  it("applies the saved theme to the html element", async () => {
    const s = clone(twoProjects) as FakeScenario;
    s.state!.settings!.theme = "dark";
    await start(s);
    expect(document.documentElement).toHaveClass("dark");
    expect(document.getElementById("root") ?? document.body).not.toHaveClass("dark");
  });
});

describe("what's-new notice", () => {
  const withLeads = twoProjects as FakeScenario;
  const noLeads = (() => {
    const s = clone(twoProjects) as FakeScenario;
    s.state!.projects!.forEach((p) => (p.place_count = 0));
    return s;
  })();

  it.each([
    ["projects without leads", noLeads, null, undefined, false, null],
    ["first start with leads", withLeads, null, undefined, true, "1"],
    ["a later start", withLeads, "1", undefined, false, "1"],
    ["an unreadable flag", withLeads, null, "get", false, null],
    ["an unwritable flag", withLeads, null, "set", true, null],
  ] as const)("%s", async (_label, scenario, stored, broken, shows, after) => {
    if (stored) localStorage.setItem(WHATS_NEW_KEY, stored);
    const spies = [];
    if (broken === "get")
      spies.push(vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
        throw new Error("denied");
      }));
    if (broken === "set")
      spies.push(vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
        throw new Error("full");
      }));
    await start(scenario);
    spies.forEach((s) => s.mockRestore());
    expect(screen.queryByText(WHATS_NEW_TEXT) !== null).toBe(shows);
    expect(localStorage.getItem(WHATS_NEW_KEY)).toBe(after);
  });
});

describe("run events", () => {
  const placeFor = (project_id: number, run_id: number, i: number) => ({
    run_id, project_id, total: i, is_new: true, name: `P${i}`, category: "", address: "",
  });

  it("absorbs a burst of places into one refresh 1.5 s after the first", async () => {
    await start(twoProjects as FakeScenario);
    const listsBefore = count("list_projects");
    for (let i = 0; i < 200; i++) {
      act(() => fake.emit("scrape://place", placeFor(2, 7, i)));
      await act(() => vi.advanceTimersByTimeAsync(5));
    }
    // 1,000 ms after the first event: nothing yet.
    expect(latest!.refreshKey).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(REFRESH_MS - 1000 - 1));
    expect(latest!.refreshKey).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await flush();
    expect(latest!.refreshKey).toBe(1);
    expect(count("list_projects")).toBe(listsBefore + 1);
    expect(latest!.live.get(7)!.newCount).toBe(200);
    // Quiet afterwards: no further refresh.
    await act(() => vi.advanceTimersByTimeAsync(REFRESH_MS * 3));
    expect(latest!.refreshKey).toBe(1);
  });

  it("judges each event against the project open when it arrives", async () => {
    await start(twoProjects as FakeScenario);
    act(() => fake.emit("enrich://progress", { run_id: 9, project_id: 1, done: 1, total: 3, found: 1, name: "X", email: "x@y.z", phase: "http" }));
    await act(() => vi.advanceTimersByTimeAsync(REFRESH_MS * 2));
    expect(latest!.refreshKey).toBe(0);
    expect(latest!.live.get(9)!.recentEmails).toEqual([{ name: "X", email: "x@y.z" }]);

    fireEvent.click(within(sidebar()).getByRole("button", { name: /Plumbers/ }));
    await flush();
    act(() => fake.emit("enrich://progress", { run_id: 9, project_id: 1, done: 2, total: 3, found: 1, name: "Y", phase: "http" }));
    await act(() => vi.advanceTimersByTimeAsync(REFRESH_MS));
    await flush();
    expect(latest!.project.id).toBe(1);
    expect(latest!.refreshKey).toBe(1);
  });

  const run = (over: Partial<Run>): Run => ({
    id: 7, project_id: 2, place_type: "dentist", location: "Cape Town", grid: 1, max: 0, status: "done",
    found: 40, new_places: 38, error: null, started_at: "2026-03-01T11:58:00Z",
    finished_at: "2026-03-01T12:00:00Z", kind: "search", ...over,
  });

  it.each([
    ["a finished search", run({}), "“dentist in Cape Town” finished: 40 found, 38 new", "info"],
    ["a finished website check", run({ kind: "enrich", place_type: "Find emails", location: "", found: 3, new_places: 12 }),
      "Website check done: emails found for 3 of 12 websites", "info"],
    ["a failed website check", run({ kind: "enrich", status: "failed", error: "browser error: gone" }),
      "Search failed: browser error: gone", "error"],
    ["a failed run without text", run({ status: "failed", error: null }), "Search failed: unknown error", "error"],
    ["a stopped run", run({ status: "stopped" }), null, null],
  ])("closing toast for %s", (_label, r, text, tone) => {
    expect(doneToast(r)).toEqual(text === null ? null : { text, tone });
  });

  it("reloads lists, raises the refresh key and shows the toast when a run ends", async () => {
    await start(twoProjects as FakeScenario);
    fake.state.runs[0].status = "done";
    const runsBefore = count("list_runs");
    act(() => fake.emit("scrape://done", { ...fake.state.runs[0] }));
    await flush();
    expect(latest!.refreshKey).toBe(1);
    expect(count("list_runs")).toBeGreaterThan(runsBefore);
    expect(screen.getByText("“dentist in Cape Town” finished: 40 found, 38 new")).toHaveAttribute("role", "status");
    // The spinner goes once the run is no longer active.
    expect(within(sidebar()).queryByLabelText("Running")).toBeNull();

    act(() => fake.emit("scrape://done", null));
    await flush();
    expect(latest!.refreshKey).toBe(2);
  });

  it("reports a run the real back end failed, from its recorded events", async () => {
    const s = clone(failedRun) as unknown as FakeScenario;
    s.state!.runs![0].status = "running";
    await start(s);
    expect(within(sidebar()).queryByLabelText("Running")).not.toBeNull();
    fake.state.runs[0].status = "failed";
    act(() => fake.replay());
    await flush();
    expect(screen.getByRole("alert").textContent).toBe(
      `Search failed: ${failedRun.state.runs[0].error}`,
    );
    expect(within(sidebar()).queryByLabelText("Running")).toBeNull();
    expect(latest!.runs[0].status).toBe("failed");
  });

  it("cancels the pending refresh when the frame goes", async () => {
    await start(twoProjects as FakeScenario);
    act(() => fake.emit("scrape://place", placeFor(2, 7, 1)));
    const before = fake.calls.length;
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(REFRESH_MS * 2));
    expect(fake.calls.length).toBe(before);
    // Unsubscribed too: later events reach nobody.
    fake.emit("scrape://place", placeFor(2, 7, 2));
    await act(() => vi.advanceTimersByTimeAsync(REFRESH_MS * 2));
    expect(fake.calls.length).toBe(before);
  });
});

describe("handlers", () => {
  it("selecting a project from the settings view shows it and saves it as the last project", async () => {
    await start(twoProjects as FakeScenario);
    fireEvent.click(within(sidebar()).getByRole("button", { name: "Settings" }));
    expect(screen.getByRole("heading", { name: "Settings" })).toBeInTheDocument();
    fireEvent.click(within(sidebar()).getByRole("button", { name: /Dentists/ }));
    await flush();
    expect(screen.getByTestId("pv").textContent).toBe("Dentists, Cape Town|0");
    expect(fake.state.settings.last_project).toBe(2);
    expect(fake.state.settings.sender.name).toBe("Ana");
  });

  it("creates a project from the sidebar and opens it; a blank name just closes the field", async () => {
    await start(twoProjects as FakeScenario);
    fireEvent.click(screen.getByRole("button", { name: "New project" }));
    const field = screen.getByPlaceholderText("Project name");
    expect(field).toHaveFocus();
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(screen.queryByPlaceholderText("Project name")).toBeNull();
    expect(count("create_project")).toBe(0);

    fireEvent.click(screen.getByRole("button", { name: "New project" }));
    fireEvent.change(screen.getByPlaceholderText("Project name"), { target: { value: "  Vets, Durban " } });
    fireEvent.keyDown(screen.getByPlaceholderText("Project name"), { key: "Enter" });
    fireEvent.blur(screen.getByPlaceholderText("Project name"));
    await flush();
    expect(count("create_project")).toBe(1);
    expect(fake.calls.find((c) => c.name === "create_project")!.args).toEqual({ name: "Vets, Durban" });
    expect(screen.getByTestId("pv").textContent).toBe("Vets, Durban|0");
    expect(screen.queryByPlaceholderText("Project name")).toBeNull();
  });

  it("creates the first project from the welcome screen", async () => {
    await start(firstStart as FakeScenario);
    const create = screen.getByRole("button", { name: "Create" });
    expect(create).toBeDisabled();
    fireEvent.change(screen.getByPlaceholderText("Project name"), { target: { value: "Dentists" } });
    fireEvent.click(create);
    await flush();
    expect(screen.getByTestId("pv").textContent).toBe("Dentists|0");
  });

  it("deleting the only project leaves the welcome screen", async () => {
    const s = clone(twoProjects) as FakeScenario;
    s.state!.projects = s.state!.projects!.slice(1);
    s.state!.runs = [];
    await start(s);
    await act(() => latest!.onDelete());
    await flush();
    expect(screen.getByText("Welcome to Corvantis")).toBeInTheDocument();
  });

  it("keeps a project open when the back end refuses to delete it", async () => {
    await start(twoProjects as FakeScenario);
    await act(() => latest!.onDelete());
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Stop this project's searches before deleting it.");
    expect(screen.getByTestId("pv").textContent).toBe("Dentists, Cape Town|0");
  });

  it("refuses a search without a browser before sending anything, and fails the caller", async () => {
    const s = clone(twoProjects) as FakeScenario;
    s.state!.browser = { path: null, source: "missing" };
    await start(s);
    let failed = false;
    await act(() => latest!.onStartSearch({ placeType: "a", location: "b", grid: 1, max: 0 }).catch(() => (failed = true)));
    expect(failed).toBe(true);
    expect(screen.getByRole("alert").textContent).toBe(NO_BROWSER_TEXT);
    expect(count("start_search")).toBe(0);
  });

  it("starts a search and reloads projects, runs and active runs; a refusal fails the caller with the text", async () => {
    await start(twoProjects as FakeScenario);
    await act(() => latest!.onStartSearch({ placeType: "vet", location: "Leeds", grid: 1, max: 0 }));
    await flush();
    expect(latest!.runs.map((r) => r.place_type)).toEqual(["vet", "dentist"]);
    let error: unknown = null;
    await act(() => latest!.onStartSearch({ placeType: " ", location: "Leeds", grid: 1, max: 0 }).catch((e) => (error = e)));
    expect(error).toBe("Enter what to search for and where.");
    expect(screen.getByRole("alert").textContent).toBe("Enter what to search for and where.");
  });

  it("renames the open project and reloads the list even after a failure", async () => {
    await start(twoProjects as FakeScenario);
    await act(() => latest!.onRename("Dentists, CPT"));
    await flush();
    expect(within(sidebar()).getByText("Dentists, CPT")).toBeInTheDocument();
    fake.fail("rename_project", "invalid value: project name is empty");
    const before = count("list_projects");
    await act(() => latest!.onRename(""));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("invalid value: project name is empty");
    expect(count("list_projects")).toBe(before + 1);
  });

  // The open project's runs (its run card and Stop among them) are only ever its own: another
  // project's running search is not offered while the new project's runs are on the way, nor
  // after their read failed.
  it.each([
    ["answers", "resolve"],
    ["fails", "reject"],
  ] as const)("shows no runs of the project left while the new one's runs are on the way; the read %s", async (_label, outcome) => {
    await start(twoProjects as FakeScenario);
    expect(latest!.runs.map((r) => r.id)).toEqual([7]);
    const held = fake.hold("list_runs");
    fireEvent.click(within(sidebar()).getByRole("button", { name: /Plumbers/ }));
    await flush();
    expect(await held.arrived).toEqual({ projectId: 1 });
    expect(latest!.project.id).toBe(1);
    expect(latest!.runs).toEqual([]);
    const own: Run = { ...fake.state.runs[0], id: 8, project_id: 1, status: "done" };
    if (outcome === "resolve") held.resolve([own]);
    else held.reject("database error: locked");
    await flush();
    expect(latest!.project.id).toBe(1);
    if (outcome === "resolve") expect(latest!.runs).toEqual([own]);
    else {
      expect(latest!.runs).toEqual([]);
      expect(screen.getByRole("alert").textContent).toBe("database error: locked");
    }
  });

  it("drops a runs reply that arrives after the user switched projects", async () => {
    await start(twoProjects as FakeScenario);
    const slow = fake.hold("list_runs");
    fireEvent.click(within(sidebar()).getByRole("button", { name: /Plumbers/ }));
    await flush();
    fireEvent.click(within(sidebar()).getByRole("button", { name: /Dentists/ }));
    await flush();
    slow.resolve([{ id: 1, project_id: 1, place_type: "stale" }]);
    await flush();
    expect(latest!.project.id).toBe(2);
    expect(latest!.runs.map((r) => r.place_type)).toEqual(["dentist"]);
  });
});

describe("a failed read of the open project's runs", () => {
  const readFails = async () => {
    fake.fail("list_runs", "database error: locked");
    fireEvent.click(within(sidebar()).getByRole("button", { name: /Plumbers/ }));
    await flush();
    fireEvent.click(within(sidebar()).getByRole("button", { name: /Dentists/ }));
    await flush();
  };
  const said = "The searches could not be read: database error: locked";

  it("is said where the run card and the searches would be, with a way to read them again", async () => {
    fake = installFakeBackend(clone(twoProjects) as FakeScenario);
    render(
      <ToastProvider>
        <App />
      </ToastProvider>,
    );
    await flush();
    expect(screen.getByTestId("run-card")).toBeInTheDocument();
    await readFails();
    // Not a project without searches: its running search is only not known.
    expect(screen.queryByTestId("run-card")).toBeNull();
    expect(screen.getByTestId("runs-error")).toHaveTextContent(said);
    fireEvent.click(screen.getByRole("tab", { name: /Searches/ }));
    expect(screen.queryByText("No searches yet.")).toBeNull();
    expect(screen.getAllByTestId("runs-error")).toHaveLength(1);
    expect(screen.getByTestId("runs-error")).toHaveTextContent(said);

    // Read again, failing once more: still said, and said anew.
    const reads = count("list_runs");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await flush();
    expect(count("list_runs")).toBe(reads + 1);
    expect(screen.getByTestId("runs-error")).toHaveTextContent(said);

    fake.reset("list_runs");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await flush();
    expect(screen.queryByTestId("runs-error")).toBeNull();
    expect(screen.getAllByTestId("run-row")).toHaveLength(1);
    expect(within(screen.getByTestId("run-card")).getByRole("button", { name: "Stop" })).toBeInTheDocument();
  });

  it("keeps the runs shown when reading the same project's runs again fails", async () => {
    await start(twoProjects as FakeScenario);
    fake.fail("list_runs", "database error: locked");
    act(() => fake.emit("scrape://started", 7));
    await flush();
    expect(latest!.runs.map((r) => r.id)).toEqual([7]);
    expect(latest!.runsError).toBeNull();
  });

  it("hands the failure down, and reading again clears it", async () => {
    await start(twoProjects as FakeScenario);
    await readFails();
    expect(latest!.runs).toEqual([]);
    expect(latest!.runsError).toBe("database error: locked");
    fake.reset("list_runs");
    act(() => latest!.onRetryRuns!());
    await flush();
    expect(latest!.runs.map((r) => r.id)).toEqual([7]);
    expect(latest!.runsError).toBeNull();
  });
});
