import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Run, SearchParams } from "../../bridge/types";
import { initialLiveRunState, type LiveRunState } from "../frame/live";
import { NewSearchDialog } from "./NewSearchDialog";
import { stopAfterValue, suggestions } from "./params";
import { RunCard } from "./RunCard";
import { SearchesList, runDetails } from "./SearchesList";

afterEach(() => vi.useRealTimers());

function Dialog({ onStart }: { onStart: (p: SearchParams) => Promise<void> }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <NewSearchDialog open={open} onClose={() => setOpen(false)} onStart={onStart} categories={["Dentist"]} defaultWorkers={6} />
      <button onClick={() => setOpen(true)}>reopen</button>
    </>
  );
}

const field = (name: string) => screen.getByPlaceholderText(name);
const startButton = () => screen.getByRole("button", { name: "Start search" });

describe("NewSearchDialog", () => {
  it.each([
    ["", 0],
    ["0", 0],
    ["250", 250],
    [" 250 ", 250],
    ["12.7", 12],
    ["-5", 0],
    ["abc", 0],
    ["1e3", 1000],
    ["1e30", 2 ** 31 - 1],
  ])("Stop after %j is sent as the whole number %i", (text, max) => {
    expect(stopAfterValue(text)).toBe(max);
  });

  it("sends the fields as typed with the coverage's grid and the advanced values, then closes", async () => {
    const onStart = vi.fn(async () => undefined);
    render(<Dialog onStart={onStart} />);
    expect(startButton()).toBeDisabled();
    fireEvent.change(field("e.g. attorneys"), { target: { value: " dentists " } });
    fireEvent.change(field("e.g. Cape Town"), { target: { value: "   " } });
    expect(startButton()).toBeDisabled();
    fireEvent.submit(startButton().closest("form")!);
    expect(onStart).not.toHaveBeenCalled();

    fireEvent.change(field("e.g. Cape Town"), { target: { value: "Cape Town" } });
    fireEvent.click(screen.getByRole("radio", { name: /Maximum/ }));
    fireEvent.click(screen.getByRole("button", { name: "Advanced" }));
    fireEvent.change(field("No limit"), { target: { value: "12.5" } });
    // Hidden again, the field no longer blocks the form; its value still counts.
    fireEvent.click(screen.getByRole("button", { name: "Advanced" }));
    fireEvent.click(startButton());
    await act(async () => undefined);
    expect(onStart).toHaveBeenCalledWith({ placeType: " dentists ", location: "Cape Town", grid: 5, max: 12, workers: 6, splitDepth: 3 });
    expect(screen.queryByRole("dialog")).toBeNull();

    fireEvent.click(screen.getByText("reopen"));
    expect(field("e.g. attorneys")).toHaveValue(" dentists ");
    expect(screen.getByRole("radio", { name: /Maximum/ })).toHaveAttribute("aria-checked", "true");
  });

  it("starts one run per press and stays open with its values when the start fails", async () => {
    let reject!: (e: unknown) => void;
    const onStart = vi.fn(() => new Promise<void>((_r, j) => (reject = j)));
    render(<Dialog onStart={onStart} />);
    fireEvent.change(field("e.g. attorneys"), { target: { value: "plumbers" } });
    fireEvent.change(field("e.g. Cape Town"), { target: { value: "Leeds" } });
    const form = startButton().closest("form")!;
    fireEvent.submit(form);
    fireEvent.submit(form);
    expect(onStart).toHaveBeenCalledTimes(1);
    expect(startButton()).toBeDisabled();
    await act(async () => reject("No browser found. Download Chromium in Settings first."));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(field("e.g. Cape Town")).toHaveValue("Leeds");
    expect(startButton()).toBeEnabled();
  });

  it("suggests the project's categories lower-cased first, each entry once", () => {
    expect(suggestions(["Dentist", "dentists"]).slice(0, 4)).toEqual(["dentist", "dentists", "attorneys", "accountants"]);
    expect(suggestions(["Dentist", "dentists"]).filter((s) => s === "dentists")).toHaveLength(1);
  });
});

const baseRun: Run = {
  id: 7, project_id: 2, place_type: "dental clinic", location: "Cape Town", grid: 3, max: 0, status: "running",
  found: 0, new_places: 0, error: null, started_at: "2026-03-01T11:58:00Z", finished_at: null, kind: "search",
};
const run = (over: Partial<Run> = {}): Run => ({ ...baseRun, ...over });
const liveWith = (over: Partial<LiveRunState>): LiveRunState => ({ ...initialLiveRunState(), ...over });
const stats = () => screen.getByTestId("run-stats").textContent;

describe("RunCard", () => {
  it.each([
    ["no live state of a 3×3 search", run(), undefined, "0 Places found0 New to project0/9 Areas searched", null],
    [
      "a split cell and its four parts",
      run(),
      liveWith({ done: 50, total: 200, newCount: 40, cells: { started: 13, done: 6, split: 1, failed: 1 } }),
      "50 Places found40 New to project8/13 Areas searched1 Busy areas zoomed",
      "25",
    ],
    ["a single search", run({ grid: 1 }), liveWith({ done: 3, total: 0 }), "3 Places found0 New to project", null],
  ])("%s", (_label, r, live, text, bar) => {
    render(<RunCard run={r} live={live} queued={[]} onStop={vi.fn()} />);
    expect(stats()).toBe(text);
    const progress = screen.getByRole("progressbar");
    if (bar === null) expect(progress.querySelector("[data-indeterminate]")).not.toBeNull();
    else expect(progress).toHaveAttribute("aria-valuenow", bar);
  });

  it("shows the last warning with the number of others, and the runs up next", () => {
    const queued = [run({ id: 9, kind: "enrich", status: "queued" }), run({ id: 8, place_type: "cafes", location: "Durban", status: "queued" })];
    render(<RunCard run={run()} live={liveWith({ warnings: ["w1", "w2", "w3"] })} queued={queued} onStop={vi.fn()} />);
    expect(screen.getByText("w3 (+2 more)")).toBeInTheDocument();
    expect(screen.getByText("Up next: Check websites · cafes in Durban")).toBeInTheDocument();
    expect(screen.getByText("Dental Clinic")).toBeInTheDocument();
  });

  it("waits with Cancel and an empty bar; each press sends its own stop", () => {
    const onStop = vi.fn();
    render(<RunCard run={run({ status: "queued" })} queued={[]} onStop={onStop} />);
    expect(screen.getByText("Waiting to start")).toBeInTheDocument();
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "0");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onStop).toHaveBeenCalledTimes(2);
    expect(onStop).toHaveBeenCalledWith(7);
  });

  it("moves the elapsed time on once a second while running", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-03-01T11:58:10Z"));
    render(<RunCard run={run()} queued={[]} onStop={vi.fn()} />);
    expect(screen.getByText("10s")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByText("11s")).toBeInTheDocument();
  });

  it.each([
    ["before any event", undefined, "0/1200 sites checked0 emails found0 hot leads"],
    ["while rendering sites", { done: 30, total: 40, found: 12, hot: 5, phase: "browser" as const }, "30/40 sites checked12 emails found5 hot leads"],
  ])("website check card %s", (_label, enrich, text) => {
    const r = run({ kind: "enrich", place_type: "Find emails", location: "", grid: 0, max: 1200 });
    render(<RunCard run={r} live={enrich ? liveWith({ enrich }) : undefined} queued={[]} onStop={vi.fn()} />);
    expect(stats()).toBe(text);
    expect(screen.queryByText("· rendering JavaScript sites") !== null).toBe(!!enrich);
  });
});

describe("SearchesList", () => {
  const now = Date.parse("2026-03-01T12:10:00Z");
  it.each([
    ["a quick search", run({ grid: 1, status: "done", finished_at: "2026-03-01T11:59:05Z" }), "12 min ago · quick · 1m 5s"],
    ["a grid with a limit", run({ max: 1500, status: "stopped", finished_at: "2026-03-01T12:00:00Z" }), "12 min ago · 3×3 grid · limit 1500 · 2m 0s"],
    ["a queued search", run({ status: "queued" }), "12 min ago · 3×3 grid"],
    ["a website check", run({ kind: "enrich", grid: 0, max: 1200, new_places: 1100, status: "running" }),
      `12 min ago · ${(1100).toLocaleString()} of ${(1200).toLocaleString()} websites checked · 12m 0s`],
  ])("%s", (_label, r, text) => {
    expect(runDetails(r, now)).toBe(text);
  });

  it("lists runs with their counts, errors and View leads", () => {
    const onShowLeads = vi.fn();
    const runs = [
      run({ id: 3, kind: "enrich", status: "done", found: 5 }),
      run({ id: 2, status: "failed", error: "browser error: gone" }),
      run({ id: 1, status: "done", found: 1234, new_places: 1000 }),
    ];
    render(<SearchesList runs={runs} onShowLeads={onShowLeads} onNew={vi.fn()} />);
    const rows = screen.getAllByTestId("run-row");
    expect(within(rows[0]).getByRole("button", { name: "View leads" })).toHaveClass("invisible");
    expect(within(rows[0]).getByText("emails")).toBeInTheDocument();
    expect(within(rows[1]).getByText("browser error: gone")).toBeInTheDocument();
    expect(within(rows[1]).getByRole("button", { name: "View leads" })).toBeDisabled();
    expect(within(rows[2]).getByText(`${(1000).toLocaleString()} new`)).toBeInTheDocument();
    fireEvent.click(within(rows[2]).getByRole("button", { name: "View leads" }));
    expect(onShowLeads).toHaveBeenCalledWith(1);
  });

  it("offers a new search when there are no runs", () => {
    const onNew = vi.fn();
    render(<SearchesList runs={[]} onShowLeads={vi.fn()} onNew={onNew} />);
    expect(screen.getByText("No searches yet.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "New search" }));
    expect(onNew).toHaveBeenCalled();
  });
});
