import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../blocks";
import { displayHost } from "../../bridge";
import type { PlaceFilter, Run } from "../../bridge/types";
import { installFakeBackend, type FakeBackend, type FakeScenario } from "../../fake/backend";
import twoProjects from "../../fake/fixtures/two-projects.json";
import type { ProjectViewProps } from "../frame/types";
import { ProjectView, SEARCH_DEBOUNCE_MS } from "./ProjectView";
import { flushTimers, sizeElements } from "../../test/timers";

let fake: FakeBackend;

// Counts the websites' hosts worked out: one per row the table draws afresh.
vi.mock("../../bridge", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../bridge")>();
  return { ...real, displayHost: vi.fn(real.displayHost) };
});

// jsdom lays nothing out; the table needs an area to fill with rows.
sizeElements(800);

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  fake?.uninstall();
  vi.useRealTimers();
});

const flush = () => flushTimers(5);

function makeProps(over: Partial<ProjectViewProps> = {}): ProjectViewProps {
  return {
    project: fake.state.projects.find((p) => p.id === 2)!,
    runs: [],
    live: new Map(),
    refreshKey: 0,
    defaultWorkers: 4,
    onStartSearch: vi.fn(async () => undefined),
    onStop: vi.fn(async () => undefined),
    onRunsChanged: vi.fn(async () => undefined),
    onRename: vi.fn(async () => undefined),
    onDelete: vi.fn(async () => undefined),
    sessionFlow: null,
    onSessionStart: vi.fn(),
    onSessionEnd: vi.fn(),
    ...over,
  };
}

// `others`: leads of the second project (id 1); generated alike, they share the first one's keys.
async function start(leads = 30, over: Partial<ProjectViewProps> = {}, others = 0) {
  const s = structuredClone(twoProjects) as FakeScenario;
  s.state!.runs = [];
  s.leads = [
    { projectId: 2, count: leads, runId: 7 },
    { projectId: 1, count: others },
  ];
  fake = installFakeBackend(s);
  const props = makeProps(over);
  const view = render(
    <ToastProvider>
      <ProjectView {...props} />
    </ToastProvider>,
  );
  await flush();
  return { props, view };
}

const queries = () => fake.calls.filter((c) => c.name === "query_places").map((c) => c.args.filter as PlaceFilter);
// The rows shown: rows kept out of sight and reach while a list is on the way are not.
const rowKeys = () =>
  screen
    .queryAllByTestId("lead-row")
    .filter((r) => !r.closest("[aria-hidden=true]"))
    .map((r) => r.getAttribute("data-key"));
const total = () => screen.getByTestId("lead-total").textContent;

describe("the lead query", () => {
  it("waits 200 ms after the last key of the search box, and queries at once when it is emptied", async () => {
    await start();
    expect(queries()).toHaveLength(1);
    const box = screen.getByLabelText("Search leads");
    for (const text of ["s", "sm", "smi", "smil", "smile"]) {
      fireEvent.change(box, { target: { value: text } });
      await act(() => vi.advanceTimersByTimeAsync(50));
    }
    expect(queries()).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS - 50 - 1));
    expect(queries()).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await flush();
    expect(queries()).toHaveLength(2);
    expect(queries()[1].search).toBe("smile");
    expect(total()).toBe("3 leads");

    fireEvent.change(box, { target: { value: "" } });
    await flush();
    expect(queries()).toHaveLength(3);
    expect(queries()[2].search).toBeNull();
    expect(total()).toBe("30 leads");
  });

  it("draws no row while the search text is typed, only the rows of the list it asks for", async () => {
    await start();
    const hosts = vi.mocked(displayHost);
    hosts.mockClear();
    const box = screen.getByLabelText("Search leads");
    for (const text of ["s", "sm", "smi"]) {
      fireEvent.change(box, { target: { value: text } });
      await act(() => vi.advanceTimersByTimeAsync(50));
    }
    expect(hosts).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS));
    await flush();
    expect(total()).toBe("3 leads");
    expect(hosts.mock.calls.length).toBeGreaterThan(0);
    expect(hosts.mock.calls.length).toBeLessThanOrEqual(3);
  });

  it.each([
    ["answers", "resolve"],
    ["fails", "reject"],
  ] as const)("shows only the newest filter's list when the older query %s after the filter moved on", async (_label, older) => {
    await start();
    const first = fake.hold("query_places");
    const second = fake.hold("query_places");
    fireEvent.click(screen.getByRole("button", { name: /^Has phone/ }));
    await flush();
    const a = await first.arrived;
    expect((a.filter as PlaceFilter).has_phone).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: /^No website/ }));
    await flush();
    // One query at a time: the next waits for the one under way.
    expect(queries()).toHaveLength(2);

    // The older list is never even read: at 100,000 leads reading one is the page's largest
    // allocation.
    const parse = vi.spyOn(JSON, "parse");
    const stale = fake.makeLead(1);
    if (older === "resolve") first.resolve({ rows: [stale, fake.makeLead(2)], total: 2 });
    else first.reject("database error: busy");
    await flush();
    expect(parse.mock.calls.filter(([t]) => typeof t === "string" && t.includes(`"key":"${stale.key}"`))).toEqual([]);
    parse.mockRestore();
    expect(rowKeys()).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();

    const b = await second.arrived;
    expect((b.filter as PlaceFilter).website).toBe("missing");
    const newest = fake.makeLead(999);
    second.resolve({ rows: [newest], total: 1 });
    await flush();
    expect(rowKeys()).toEqual([newest.key]);
    expect(total()).toBe("1 lead");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("sends one query at a time: refreshes asked for while one runs are sent once, when it ends", async () => {
    const { props, view } = await start();
    const refresh = (key: number) =>
      view.rerender(
        <ToastProvider>
          <ProjectView {...props} refreshKey={key} />
        </ToastProvider>,
      );
    const held = fake.hold("query_places");
    refresh(1);
    await flush();
    await held.arrived;
    for (let k = 2; k <= 5; k++) {
      refresh(k);
      await flush();
    }
    expect(queries()).toHaveLength(2);
    fake.addLeads(2, [fake.makeLead(30)]);
    held.resolve({ rows: [fake.makeLead(30)], total: 1 });
    await flush();
    expect(queries()).toHaveLength(3);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    await flush();
    expect(queries()).toHaveLength(3);
    expect(total()).toBe("31 leads");
  });

  it("says so in the table when a list arrives that cannot be read, and shows the next one", async () => {
    await start();
    expect(rowKeys()[0]).toBe("place-30");
    // A list cut short stands for one the page has no memory left to read.
    const shell = window.webkit!.messageHandlers!.corvantis!;
    const post = shell.postMessage.bind(shell);
    window.webkit!.messageHandlers!.corvantis = {
      postMessage: (text: string) =>
        JSON.parse(text).cmd === "query_places"
          ? Promise.reject(new Error('{"ok":true,"value":{"rows":[{"key":"place-30","name":'))
          : post(text),
    };
    fireEvent.click(screen.getByRole("button", { name: /^Has email/ }));
    await flush();
    const said = /^The leads could not be shown: The desktop shell sent a reply that could not be read\. \(.+\)$/;
    expect(rowKeys()).toEqual([]);
    expect(screen.getByText(said)).toBeInTheDocument();
    expect(screen.getByRole("alert").textContent).toMatch(/^The desktop shell sent a reply that could not be read\./);
    expect(total()).toBe("0 leads");

    window.webkit!.messageHandlers!.corvantis = { postMessage: post };
    fireEvent.click(screen.getByRole("button", { name: /^All/ }));
    await flush();
    expect(screen.queryByText(said)).toBeNull();
    expect(total()).toBe("30 leads");
    expect(rowKeys()[0]).toBe("place-30");
  });

  it("keeps the list it shows when reading the same list again fails, and reports it", async () => {
    const { props, view } = await start();
    fake.fail("filter_counts", "database error: disk I/O error");
    view.rerender(
      <ToastProvider>
        <ProjectView {...props} refreshKey={1} />
      </ToastProvider>,
    );
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("database error: disk I/O error");
    expect(total()).toBe("30 leads");
    expect(rowKeys()[0]).toBe("place-30");
  });

  it("reads the leads again when the frame raises its refresh key", async () => {
    const { props, view } = await start();
    fake.addLeads(2, [fake.makeLead(30)]);
    view.rerender(
      <ToastProvider>
        <ProjectView {...props} refreshKey={1} />
      </ToastProvider>,
    );
    await flush();
    expect(total()).toBe("31 leads");
  });
});

// After a move to another project or filter, nothing of the list shown before is offered until
// the new one arrives: its rows, "Select all", the total, the selection's actions. Both projects
// hold leads with the same keys, so a write with the old rows' keys would change the new
// project's leads.
describe("while the list of a new project or filter is on the way", () => {
  const tick = (i: number) => within(screen.getAllByTestId("lead-row")[i]).getByRole("checkbox");
  const bar = () => screen.queryByRole("toolbar", { name: "Selection" });
  const moves = {
    project: async (props: ProjectViewProps, view: Awaited<ReturnType<typeof start>>["view"]) =>
      view.rerender(
        <ToastProvider>
          <ProjectView {...props} project={fake.state.projects.find((p) => p.id === 1)!} />
        </ToastProvider>,
      ),
    filter: async () => fireEvent.click(screen.getByRole("button", { name: /^Has email/ })),
  };

  it.each([
    // the move, the reply, the selection bar meanwhile (null: none), the one after the reply
    ["another project", "answers", "project", "resolve", null, null],
    ["another project", "fails", "project", "reject", null, null],
    ["another filter", "answers", "filter", "resolve", "2 selected", "2 selected"],
    ["another filter", "fails", "filter", "reject", "2 selected", "2 selected"],
  ] as const)("%s, and its list %s", async (_move, _reply, move, outcome, during, after) => {
    const { props, view } = await start(30, {}, 30);
    fireEvent.click(tick(0));
    fireEvent.click(tick(1));
    fireEvent.click(screen.getAllByTestId("lead-row")[2]);
    expect(screen.getByRole("complementary", { name: "Lead details" })).toBeInTheDocument();
    const held = fake.hold("query_places");
    await moves[move](props, view);
    await flush();
    await held.arrived;

    const offersNothing = () => {
      expect(rowKeys()).toEqual([]);
      expect(screen.getByRole("checkbox", { name: "Select all" })).toBeDisabled();
      expect(total()).not.toMatch(/\d/);
      if (during === null) expect(bar()).toBeNull();
      else {
        expect(within(bar()!).getByText(during)).toBeInTheDocument();
        for (const b of within(bar()!).getAllByRole("button", { name: /^(New|Contacted|Won|Ignored|Do not contact)$/ }))
          expect(b).toBeDisabled();
        expect(within(bar()!).getByRole("combobox", { name: "Add to flow" })).toBeDisabled();
      }
    };
    offersNothing();
    expect(screen.getByTestId("lead-loading")).toHaveTextContent("Loading leads…");
    if (move === "project") expect(screen.queryByRole("complementary", { name: "Lead details" })).toBeNull();

    const arrived = fake.makeLead(500);
    if (outcome === "resolve") held.resolve({ rows: [arrived], total: 1 });
    else held.reject("database error: disk I/O error");
    await flush();
    if (outcome === "resolve") {
      expect(rowKeys()).toEqual([arrived.key]);
      expect(screen.getByRole("checkbox", { name: "Select all" })).toBeEnabled();
      expect(total()).toBe("1 lead");
      if (after !== null) {
        expect(within(bar()!).getByText(after)).toBeInTheDocument();
        expect(within(bar()!).getByRole("button", { name: "Won" })).toBeEnabled();
      }
    } else {
      // The failure in place of the table, never the list shown before.
      expect(screen.getByTestId("lead-list-error")).toHaveTextContent(
        "The leads could not be shown: database error: disk I/O error",
      );
      expect(screen.queryByTestId("lead-loading")).toBeNull();
      expect(screen.queryByRole("checkbox", { name: "Select all" })).toBeNull();
      expect(total()).toBe("0 leads");
      expect(rowKeys()).toEqual([]);
      if (after !== null) expect(within(bar()!).getByRole("button", { name: "Won" })).toBeDisabled();
    }
    expect(fake.calls.filter((c) => ["update_places", "set_do_not_contact", "add_to_flow"].includes(c.name))).toEqual([]);
  });
});

describe("selection and bulk actions", () => {
  const tick = (i: number) => within(screen.getAllByTestId("lead-row")[i]).getByRole("checkbox");

  it("selects exactly the rows shown, then empties the whole selection", async () => {
    await start();
    fireEvent.click(tick(0));
    fireEvent.click(screen.getByRole("button", { name: /^Has email/ }));
    await flush();
    const shown = rowKeys().length;
    expect(screen.getByText("1 selected")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("checkbox", { name: "Select all" }));
    expect(screen.getByText(`${shown} selected`)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("checkbox", { name: "Select all" }));
    expect(screen.queryByRole("toolbar", { name: "Selection" })).toBeNull();
  });

  it("marks the selection, also leads the filter hides, and reads the leads again", async () => {
    await start();
    fireEvent.click(tick(0));
    fireEvent.click(tick(1));
    fireEvent.click(screen.getByRole("button", { name: /^Has email/ }));
    await flush();
    const before = queries().length;
    fireEvent.click(within(screen.getByRole("toolbar", { name: "Selection" })).getByRole("button", { name: "Won" }));
    await flush();
    const call = fake.calls.find((c) => c.name === "update_places")!;
    expect(call.args).toEqual({ projectId: 2, keys: ["place-30", "place-29"], status: "won", note: null });
    expect(fake.state.places["2"].filter((r) => r.status === "won").map((r) => r.key).sort()).toContain("place-29");
    expect(queries().length).toBe(before + 1);
  });

  it.each([
    ["success", null, '2 marked "do not contact"', "status"],
    ["failure", "database error: locked", "database error: locked", "alert"],
  ])("do not contact: %s", async (_label, error, text, role) => {
    await start();
    fireEvent.click(tick(0));
    fireEvent.click(tick(1));
    if (error) fake.fail("set_do_not_contact", error);
    const before = queries().length;
    fireEvent.click(screen.getByRole("button", { name: "Do not contact" }));
    await flush();
    expect(screen.getAllByRole(role).map((t) => t.textContent)).toEqual([text]);
    expect(queries().length).toBe(before + 1);
  });
});

describe("header actions", () => {
  const enrichRun = (max: number): Run => ({
    id: 50, project_id: 2, place_type: "Find emails", location: "", grid: 0, max, status: "queued", found: 0,
    new_places: 0, error: null, started_at: "2026-03-01T12:00:00Z", finished_at: null, kind: "enrich",
  });

  it.each([
    ["no selection, nothing left to check", 0, false, null, null, false, "Every website has already been checked. Shift-click to check them all again."],
    ["a selection without websites to check", 2, false, null, ["place-30", "place-29"], false, "None of the selected leads has a website to check."],
    ["Shift held", 0, true, enrichRun(1234), null, true, `Checking ${(1234).toLocaleString()} websites`],
  ])("check websites: %s", async (_label, ticks, shift, reply, keys, force, text) => {
    const { props } = await start();
    for (let i = 0; i < ticks; i++) fireEvent.click(within(screen.getAllByTestId("lead-row")[i]).getByRole("checkbox"));
    fake.reply("check_websites", reply);
    fireEvent.click(screen.getByTestId("check-websites"), { shiftKey: shift });
    await flush();
    expect(fake.calls.find((c) => c.name === "check_websites")!.args).toEqual({ projectId: 2, keys, force });
    expect(screen.getByRole("status").textContent).toBe(text);
    expect(props.onRunsChanged).toHaveBeenCalledTimes(reply ? 1 : 0);
  });

  it.each([
    [true, 1],
    [false, 0],
  ])("delete asks first; OK %s deletes %i times", async (ok, times) => {
    const { props } = await start();
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(ok);
    fireEvent.click(screen.getByRole("button", { name: "More" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete project" }));
    expect(confirm).toHaveBeenCalledWith('Delete "Dentists, Cape Town" and its 30 leads? This can\'t be undone.');
    expect(props.onDelete).toHaveBeenCalledTimes(times);
    confirm.mockRestore();
  });

  it("clears the filters, the selection and the tab when the project is renamed", async () => {
    const { props, view } = await start();
    fireEvent.click(within(screen.getAllByTestId("lead-row")[0]).getByRole("checkbox"));
    fireEvent.click(screen.getByRole("button", { name: /^Has email/ }));
    await flush();
    fireEvent.click(screen.getByRole("tab", { name: /Searches/ }));
    view.rerender(
      <ToastProvider>
        <ProjectView {...props} project={{ ...props.project, name: "Dentists" }} />
      </ToastProvider>,
    );
    await flush();
    expect(screen.getByRole("tab", { name: /Leads/ })).toHaveAttribute("aria-selected", "true");
    expect(screen.queryByRole("toolbar", { name: "Selection" })).toBeNull();
    expect(queries().at(-1)!.has_email).toBe(false);
    expect(total()).toBe("30 leads");
  });

  it.each([
    ["Enter", (f: HTMLElement) => fireEvent.keyDown(f, { key: "Enter" }), [" Dentists, Bellville "]],
    ["Escape", (f: HTMLElement) => fireEvent.keyDown(f, { key: "Escape" }), []],
    ["leaving the field", (f: HTMLElement) => fireEvent.blur(f), []],
  ])("rename: %s", async (_label, finish, calls) => {
    const { props } = await start();
    fireEvent.click(screen.getByRole("button", { name: "More" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    const field = screen.getByRole("textbox", { name: "Project name" });
    expect(field).toHaveFocus();
    fireEvent.change(field, { target: { value: " Dentists, Bellville " } });
    finish(field);
    await flush();
    expect((props.onRename as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0])).toEqual(calls);
    expect(screen.queryByRole("textbox", { name: "Project name" })).toBeNull();
  });
});

describe("the project's menu", () => {
  const menu = () => screen.queryByRole("menu");
  type View = Awaited<ReturnType<typeof start>>;
  it.each([
    ["a press outside it", () => fireEvent.mouseDown(screen.getByTestId("lead-total")), false],
    ["Escape", () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" }), false],
    // A tab chosen from the keyboard: a click with no press of a mouse button before it.
    ["another tab", () => fireEvent.click(screen.getByRole("tab", { name: /Flows/ })), false],
    ["the focus moving out of it", () => fireEvent.focusIn(screen.getByLabelText("Search leads")), false],
    [
      "the project renamed",
      ({ props, view }: View) =>
        view.rerender(
          <ToastProvider>
            <ProjectView {...props} project={{ ...props.project, name: "Dentists" }} />
          </ToastProvider>,
        ),
      false,
    ],
    ["a press inside it", () => fireEvent.mouseDown(screen.getByRole("menuitem", { name: "Rename" })), true],
  ] as const)("after %s: open %s", async (_label, move, stays) => {
    const started = await start();
    fireEvent.click(screen.getByRole("button", { name: "More" }));
    expect(menu()).toBeInTheDocument();
    move(started);
    await flush();
    expect(menu() !== null).toBe(stays);
    expect(screen.getByRole("button", { name: "More" })).toHaveAttribute("aria-expanded", String(stays));
  });
});

describe("an empty project", () => {
  const queued: Run = {
    id: 60, project_id: 2, place_type: "dentists", location: "Cape Town", grid: 1, max: 0, status: "queued", found: 0,
    new_places: 0, error: null, started_at: "2026-03-01T12:00:00Z", finished_at: null, kind: "search",
  };

  it("offers the first search, then shows the waiting list once a search is queued", async () => {
    const { props, view } = await start(0);
    expect(screen.getByText("Find your first leads")).toBeInTheDocument();
    expect(screen.getByTestId("check-websites")).toBeDisabled();
    expect(screen.getByTestId("export")).toBeDisabled();
    // The notice's own button, beside the header's.
    fireEvent.click(screen.getAllByRole("button", { name: "New search" })[1]);
    expect(screen.getByRole("dialog", { name: "New search" })).toBeInTheDocument();

    view.rerender(
      <ToastProvider>
        <ProjectView {...props} runs={[queued]} />
      </ToastProvider>,
    );
    expect(screen.queryByText("Find your first leads")).toBeNull();
    expect(screen.getByText("Searching… leads will appear here as they're found.")).toBeInTheDocument();
    expect(within(screen.getByTestId("run-card")).getByText("Waiting to start")).toBeInTheDocument();
    expect(total()).toBe("0 leads");
  });
});
