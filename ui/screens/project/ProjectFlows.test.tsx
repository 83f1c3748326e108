import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../blocks";
import { installFakeBackend, type Deferred, type FakeBackend, type FakeScenario } from "../../fake/backend";
import twoProjects from "../../fake/fixtures/two-projects.json";
import { storeFlow } from "../../fake/outreach";
import type { ProjectViewProps } from "../frame/types";
import { ProjectView } from "./ProjectView";
import { flushTimers, sizeElements } from "../../test/timers";

let fake: FakeBackend;
sizeElements(800);
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  fake?.uninstall();
  vi.useRealTimers();
});
const flush = () => flushTimers(6);
const calls = (name: string) => fake.calls.filter((c) => c.name === name);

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

async function start(over: Partial<ProjectViewProps> = {}) {
  const s = structuredClone(twoProjects) as FakeScenario;
  s.state!.runs = [];
  s.leads = [{ projectId: 2, count: 12, runId: 7 }];
  fake = installFakeBackend(s);
  storeFlow(fake.state.outreach, { id: 50, project_id: 2, name: "Intro to dentists" }, ["place-2", "place-3"]);
  storeFlow(fake.state.outreach, { id: 51, project_id: 2, name: "Follow-up", created_at: "2026-03-01T11:30:00Z" }, []);
  storeFlow(fake.state.outreach, { id: 60, project_id: 1, name: "Plumbers intro" }, []);
  const props = makeProps(over);
  const view = render(
    <ToastProvider>
      <ProjectView {...props} />
    </ToastProvider>,
  );
  await flush();
  const rerender = (p: ProjectViewProps) =>
    view.rerender(
      <ToastProvider>
        <ProjectView {...p} />
      </ToastProvider>,
    );
  return { props, view, rerender };
}
const tab = (name: RegExp) => screen.getByRole("tab", { name });

describe("the Flows tab", () => {
  it("counts the flows, opens one, and a project change resets the sub-tab and the open flow", async () => {
    const { props, rerender } = await start();
    expect(tab(/^Flows/)).toHaveTextContent("Flows2");
    fireEvent.click(tab(/^Flows/));
    await flush();
    const cards = screen.getAllByTestId("flow-card");
    expect(cards[0]).toHaveTextContent("Follow-up");
    fireEvent.click(cards[1]);
    await flush();
    expect(screen.getByTestId("flow-name")).toHaveTextContent("Intro to dentists");
    fireEvent.click(screen.getByRole("tab", { name: "Templates" }));
    expect(screen.getByText("Shared by all your projects")).toBeInTheDocument();
    rerender({ ...props, project: fake.state.projects.find((p) => p.id === 1)! });
    await flush();
    expect(tab(/^Leads/)).toHaveAttribute("aria-selected", "true");
    fireEvent.click(tab(/^Flows/));
    await flush();
    expect(screen.getByRole("tab", { name: "Flows" })).toHaveAttribute("aria-selected", "true");
    expect(screen.getAllByTestId("flow-card")).toHaveLength(1);
    expect(screen.getByTestId("flow-card")).toHaveTextContent("Plumbers intro");
  });

  it("keeps the newest list_flows reply when the previous project's answers last", async () => {
    const { props, rerender } = await start();
    const slow = fake.hold("list_flows");
    rerender({ ...props, refreshKey: 1 });
    await slow.arrived;
    rerender({ ...props, refreshKey: 1, project: fake.state.projects.find((p) => p.id === 1)! });
    await flush();
    expect(tab(/^Flows/)).toHaveTextContent("Flows1");
    slow.resolve([{ ...fake.state.outreach.flows[0], stats: { total: 0, pending: 0, sent: 0, skipped: 0, no_form: 0, failed: 0 } }, { ...fake.state.outreach.flows[1], stats: { total: 0, pending: 0, sent: 0, skipped: 0, no_form: 0, failed: 0 } }]);
    await flush();
    expect(tab(/^Flows/)).toHaveTextContent("Flows1");
  });

  // Both projects hold a flow; the new project's flows are on the way, or their read failed.
  it.each([
    ["on the way", () => undefined, "Loading flows…"],
    ["failed", (d: Deferred) => d.reject("database is locked"), "The flows could not be read: database is locked"],
  ])("after a project switch with its flows %s, the previous project's flows are neither shown nor offered", async (_n, answer, text) => {
    const { props, rerender } = await start();
    fireEvent.click(tab(/^Flows/));
    await flush();
    expect(screen.getAllByTestId("flow-card")).toHaveLength(2);
    const read = fake.hold("list_flows");
    const plumbers = { ...props, project: fake.state.projects.find((p) => p.id === 1)! };
    rerender(plumbers);
    await read.arrived;
    answer(read);
    await flush();
    fireEvent.click(tab(/^Flows/));
    await flush();
    expect(tab(/^Flows\d/)).toHaveTextContent("Flows0");
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.queryAllByTestId("flow-card")).toHaveLength(0);
    expect(screen.queryByRole("button", { name: /New flow|Auto-send|Review each/ })).toBeNull();
    // The next read for this project shows its own flows.
    rerender({ ...plumbers, refreshKey: 1 });
    await flush();
    expect(screen.getByTestId("flow-card")).toHaveTextContent("Plumbers intro");
    expect(screen.queryByText(text)).toBeNull();
  });

  it("Add to flow sends the flow id as a number with the selection and toasts the summary", async () => {
    await start();
    const row = (key: string) => screen.getAllByTestId("lead-row").find((r) => r.getAttribute("data-key") === key)!;
    // One of them is already in the flow.
    fireEvent.click(within(row("place-2")).getByRole("checkbox"));
    fireEvent.click(within(row("place-4")).getByRole("checkbox"));
    const select = screen.getByRole("combobox", { name: "Add to flow" });
    expect(within(select).getAllByRole("option").map((o) => o.textContent)).toEqual(["Add to flow…", "Follow-up", "Intro to dentists", "+ New flow…"]);
    const listed = calls("list_flows").length;
    fireEvent.change(select, { target: { value: "50" } });
    await flush();
    expect(calls("add_to_flow")[0].args).toEqual({ flowId: 50, keys: ["place-2", "place-4"], filter: null });
    expect(screen.getByText("Added 1 lead (skipped 1 already in this flow)")).toBeInTheDocument();
    expect(select).toHaveValue("");
    expect(calls("list_flows").length).toBe(listed + 1);
    fireEvent.change(select, { target: { value: "new" } });
    expect(screen.getByRole("dialog", { name: "New flow" })).toBeInTheDocument();
    expect(screen.getByRole("radio", { name: /The 2 selected leads/ })).toBeChecked();
  });

  it("a session start hands the frame the flow with mode, queue and start time", async () => {
    const { props } = await start({ sessionFlow: null });
    fireEvent.click(tab(/^Flows/));
    await flush();
    fireEvent.click(screen.getAllByTestId("flow-card")[1]);
    await flush();
    vi.setSystemTime(Date.parse("2026-03-01T12:00:00Z"));
    fireEvent.click(screen.getByRole("button", { name: "Auto-send" }));
    await flush();
    expect(calls("start_session")[0].args).toEqual({ flowId: 50, mode: "auto", queue: "pending" });
    expect(props.onSessionStart).toHaveBeenCalledWith(
      expect.objectContaining({ id: 50, session_mode: "auto", session_queue: "pending", session_started: Date.parse("2026-03-01T12:00:00Z") }),
    );
  });

  it("a failed session start is an error toast and starts nothing", async () => {
    const { props } = await start();
    fake.fail("start_session", "Outreach sessions are not available in this build yet.");
    fireEvent.click(tab(/^Flows/));
    await flush();
    fireEvent.click(screen.getAllByTestId("flow-card")[1]);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Review each" }));
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("Outreach sessions are not available in this build yet.");
    expect(props.onSessionStart).not.toHaveBeenCalled();
  });

  // The panel itself is the frame's (it lives as long as the session); the view reads what an
  // outcome it logged changes.
  it("reads its flows and leads again each time the session panel logs an outcome", async () => {
    const { props, rerender } = await start({ sessionLogged: 0 });
    const before = () => [calls("list_flows").length, calls("query_places").length];
    const [flows, leads] = before();
    rerender({ ...props, sessionLogged: 1 });
    await flush();
    expect(before()).toEqual([flows + 1, leads + 1]);
    rerender({ ...props, sessionLogged: 1, refreshKey: 0 });
    await flush();
    expect(before()).toEqual([flows + 1, leads + 1]);
    expect(screen.queryByRole("complementary", { name: "Outreach session" })).toBeNull();
  });
});
