import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../blocks";
import { api } from "../../bridge";
import type { SessionMode, SessionQueue } from "../../bridge/types";
import { installFakeBackend, type Deferred, type FakeBackend } from "../../fake/backend";
import { foundReport, storeFlow, type SessionScript } from "../../fake/outreach";
import { END_MESSAGE } from "./rules";
import { AUTO_SUBMIT_BLOCKED_MS, AUTO_SUBMIT_MS, SessionPanel } from "./SessionPanel";
import { flushTimers } from "../../test/timers";

let fake: FakeBackend;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  fake?.uninstall();
  vi.useRealTimers();
});

const flush = () => flushTimers(6);
const wait = async (ms: number) => {
  await act(() => vi.advanceTimersByTimeAsync(ms));
  await flush();
};
const count = (name: string) => fake.names().filter((n) => n === name).length;

// Leads 2..8 of the generated project have websites (every fifth lead has none).
const KEYS = ["place-2", "place-3", "place-4", "place-5", "place-7", "place-8", "place-9"];

async function open(opts: { mode?: SessionMode; queue?: SessionQueue; keys?: (string | { key: string; state?: "failed"; reason?: string })[]; script?: SessionScript; hold?: string } = {}) {
  fake = installFakeBackend({
    state: { projects: [{ id: 2, name: "Dentists", created_at: "2026-02-20T09:00:00Z", place_count: 0, run_count: 0 }] },
    leads: [{ projectId: 2, count: 12 }],
  });
  storeFlow(fake.state.outreach, { id: 50, project_id: 2 }, opts.keys ?? KEYS.slice(0, 3));
  fake.state.outreach.session = opts.script ?? {};
  const mode = opts.mode ?? "review";
  const queue = opts.queue ?? "pending";
  const f = await api.startSession(50, mode, queue);
  const props = {
    flow: { ...f, session_mode: queue === "failed" ? ("review" as const) : mode, session_queue: queue, session_started: 1 },
    onClose: vi.fn(),
    onLogged: vi.fn(),
    onDoFailed: vi.fn(),
  };
  const held = opts.hold ? fake.hold(opts.hold) : null;
  const view = render(
    <ToastProvider>
      <SessionPanel {...props} />
    </ToastProvider>,
  );
  await flush();
  return { props, view, held };
}
const shownLead = () => screen.queryByTestId("step-name")?.textContent ?? null;
const leadName = (key: string) => fake.state.places["2"].find((p) => p.key === key)!.name;

describe("pause between messages", () => {
  it("counts 3, 2, 1 a second apart and asks for the next lead one second later", async () => {
    await open({ script: { replies: [{ kind: "wait", seconds: 3 }] } });
    expect(screen.getByText("Next lead in 3s")).toBeInTheDocument();
    expect(screen.getByTitle("Messages sent today, across all flows")).toHaveTextContent("0/25 today");
    await wait(1000);
    expect(screen.getByText("Next lead in 2s")).toBeInTheDocument();
    await wait(1000);
    expect(screen.getByText("Next lead in 1s")).toBeInTheDocument();
    expect(count("session_next")).toBe(1);
    await wait(1000);
    expect(count("session_next")).toBe(2);
    expect(shownLead()).toBe(leadName("place-2"));
  });

  it("at the daily limit shows the counter and asks nothing more", async () => {
    fake = undefined as unknown as FakeBackend;
    await open({ mode: "auto", script: { sentToday: 25 } });
    expect(screen.getByText("Daily limit reached")).toBeInTheDocument();
    expect(screen.getByText(/You've sent 25 messages today/)).toBeInTheDocument();
    expect(screen.getByText("25/25 today")).toBeInTheDocument();
    await wait(10_000);
    expect(count("session_next")).toBe(1);
    expect(count("session_auto_submit")).toBe(0);
    expect(screen.getByRole("button", { name: "Pause" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Stop" })).toBeInTheDocument();
  });
});

describe("auto-send", () => {
  it("submits after 2,000 ms, or 700 ms with a blocker, and logs the outcome", async () => {
    await open({ mode: "auto", script: { leads: { "place-3": { blocker: "CAPTCHA: needs you" } } } });
    expect(screen.getByTestId("session-label")).toHaveTextContent("Auto-sending");
    await wait(AUTO_SUBMIT_MS - 10);
    expect(count("session_auto_submit")).toBe(0);
    await wait(10);
    expect(count("session_auto_submit")).toBe(1);
    expect(shownLead()).toBe(leadName("place-3"));
    expect(screen.getByText("Can't send this one automatically: CAPTCHA: needs you. It goes on your failed list.")).toBeInTheDocument();
    await wait(AUTO_SUBMIT_BLOCKED_MS);
    expect(count("session_auto_submit")).toBe(2);
    const log = within(screen.getByRole("list", { name: "This run" })).getAllByRole("listitem");
    expect(log[0]).toHaveTextContent(leadName("place-3"));
    expect(log[0]).toHaveTextContent("CAPTCHA: needs you");
    expect(within(log[0]).getByLabelText("failed")).toBeInTheDocument();
    expect(within(log[1]).getByLabelText("sent")).toBeInTheDocument();
  });

  it("Pause before the timer prevents the submit; Resume auto-send starts a new wait", async () => {
    await open({ mode: "auto" });
    await wait(1500);
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    await wait(3000);
    expect(count("session_auto_submit")).toBe(0);
    expect(screen.getByTestId("session-label")).toHaveTextContent("Auto-send paused");
    expect(screen.getByRole("button", { name: "I've submitted it" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Resume auto-send" }));
    await wait(AUTO_SUBMIT_MS - 10);
    expect(count("session_auto_submit")).toBe(0);
    await wait(10);
    expect(count("session_auto_submit")).toBe(1);
  });

  it("a reopened lead is not submitted; Resume auto-send asks for the next lead", async () => {
    await open({ mode: "auto" });
    await wait(AUTO_SUBMIT_MS);
    expect(shownLead()).toBe(leadName("place-3"));
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Previous lead" }));
    await flush();
    expect(shownLead()).toBe(leadName("place-2"));
    expect(screen.getByText(/You went back to this lead/)).toHaveTextContent("It's logged as Sent.");
    await wait(5000);
    expect(count("session_auto_submit")).toBe(1);
    fireEvent.click(screen.getByRole("button", { name: "Resume auto-send" }));
    await flush();
    expect(count("session_next")).toBe(3);
    expect(shownLead()).toBe(leadName("place-3"));
    await wait(AUTO_SUBMIT_MS);
    expect(count("session_auto_submit")).toBe(2);
  });

  // The second lead's send is under way when the user pauses; then it is recorded, or it fails.
  it.each([
    ["is recorded", (d: Deferred) => {
      fake.state.outreach.flowLeads.find((l) => l.place_key === "place-3")!.state = "sent";
      d.resolve({ outcome: "sent", reason: "" });
    }, "place-4", "I've submitted it", null],
    // The form went off (its event came) but the confirmation did not: the lead stays, logged by its event.
    ["fails", (d: Deferred) => d.reject("The page did not answer."), "place-3", "Sent: next lead", "The page did not answer."],
  ])("Pause during a send offers no mark for that lead until the send %s", async (_n, answer, after, offered, toast) => {
    await open({ mode: "auto" });
    await wait(AUTO_SUBMIT_MS);
    expect(shownLead()).toBe(leadName("place-3"));
    const send = fake.hold("session_auto_submit");
    await wait(AUTO_SUBMIT_MS);
    await send.arrived;
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    await flush();
    expect(screen.getByTestId("session-label")).toHaveTextContent("Auto-send paused");
    const marks = /I've submitted it|Sent: next lead|Skip|No contact form|Don't contact|Previous lead|Fill form/;
    expect(screen.queryAllByRole("button", { name: marks })).toHaveLength(0);
    expect(screen.getByText("Sending and waiting for confirmation…")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Resume" })).toBeInTheDocument();
    // The lead's own submitted event while the send is still answering changes nothing.
    act(() => fake.emit("flow://submitted", { flow_id: 50, place_key: "place-3", name: "x" }));
    await flush();
    expect(screen.queryAllByRole("button", { name: marks })).toHaveLength(0);
    answer(send);
    await flush();
    expect(shownLead()).toBe(leadName(after));
    expect(screen.getByRole("button", { name: offered })).toBeInTheDocument();
    if (toast) expect(screen.getByRole("alert")).toHaveTextContent(toast);
    expect(count("session_mark")).toBe(0);
    expect(count("session_auto_submit")).toBe(2);
  });

  it("a failed automatic submit is an error toast and pauses", async () => {
    await open({ mode: "auto" });
    fake.fail("session_auto_submit", "No lead is open.");
    await wait(AUTO_SUBMIT_MS);
    expect(screen.getByRole("alert")).toHaveTextContent("No lead is open.");
    expect(screen.getByTestId("session-label")).toHaveTextContent("Auto-send paused");
  });

  it("done after 5 sent and 2 failed sums up and offers the failed by hand", async () => {
    const { props } = await open({
      mode: "auto",
      keys: KEYS,
      script: { leads: { "place-4": { blocker: "A question only you can answer" }, "place-8": { submit: { outcome: "failed", reason: "No confirmation" } } } },
    });
    for (let i = 0; i < 7; i++) await wait(AUTO_SUBMIT_MS);
    expect(screen.getByText("All done")).toBeInTheDocument();
    expect(screen.getByText("This run: 5 sent, 2 failed.")).toBeInTheDocument();
    expect(props.onLogged).toHaveBeenCalledTimes(7);
    fireEvent.click(screen.getByRole("button", { name: "Do the 2 failed by hand" }));
    expect(props.onDoFailed).toHaveBeenCalledTimes(1);
    expect(screen.getAllByRole("button", { name: "End session" })).toHaveLength(2);
  });
});

describe("ending", () => {
  it("a first session_next without a session ends the panel with the toast", async () => {
    fake = installFakeBackend({});
    const s = { onClose: vi.fn(), onLogged: vi.fn(), onDoFailed: vi.fn() };
    fake.fail("session_next", "No outreach session is running.");
    const flow = { id: 50, project_id: 2, kind: "contact_form", name: "F", template_id: null, template_name: null, profile_id: null, profile_name: null, status: "active" as const, created_at: "", updated_at: "", stats: { total: 0, pending: 0, sent: 0, skipped: 0, no_form: 0, failed: 0 } };
    render(
      <ToastProvider>
        <SessionPanel flow={{ ...flow, session_mode: "review", session_queue: "pending", session_started: 1 }} {...s} />
      </ToastProvider>,
    );
    await flush();
    expect(screen.getByText(END_MESSAGE)).toBeInTheDocument();
    expect(count("stop_session")).toBe(1);
    expect(s.onClose).toHaveBeenCalledTimes(1);
  });

  it("the browser-closed event ends the session once; another flow's changes nothing", async () => {
    const { props } = await open();
    act(() => fake.emit("flow://browser_closed", 51));
    await flush();
    expect(props.onClose).not.toHaveBeenCalled();
    act(() => fake.emit("flow://browser_closed", 50));
    act(() => fake.emit("flow://browser_closed", 50));
    await flush();
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(screen.getAllByText(END_MESSAGE)).toHaveLength(1);
    expect(count("stop_session")).toBe(1);
  });

  it("Stop with a request in flight: its later Stopped. shows nothing", async () => {
    const { props } = await open();
    const held = fake.hold("session_next");
    fireEvent.click(screen.getByRole("button", { name: "Skip" }));
    await held.arrived;
    fireEvent.click(screen.getAllByRole("button", { name: "End session" })[0]);
    held.reject("Stopped.");
    await flush();
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByText("Stopped.")).toBeNull();
  });
});

describe("review", () => {
  it("the submitted event of the shown lead offers Sent: next lead; other flows and leads do not", async () => {
    const { props } = await open();
    act(() => fake.emit("flow://submitted", { flow_id: 51, place_key: "place-2", name: "x" }));
    act(() => fake.emit("flow://submitted", { flow_id: 50, place_key: "place-9", name: "x" }));
    await flush();
    expect(screen.queryByRole("button", { name: "Sent: next lead" })).toBeNull();
    expect(props.onLogged).toHaveBeenCalledTimes(1);
    act(() => fake.emit("flow://submitted", { flow_id: 50, place_key: "place-2", name: "x" }));
    await flush();
    expect(screen.getByText("Submitted, logged as sent.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Sent: next lead" }));
    await flush();
    expect(shownLead()).toBe(leadName("place-3"));
    expect(screen.queryByText("Submitted, logged as sent.")).toBeNull();
    expect(screen.getByRole("button", { name: "I've submitted it" })).toBeInTheDocument();
  });

  it.each([
    ["review", { found: false }, 1],
    ["review", { embedded: "hubspot" }, 1],
    ["review", {}, 0],
    ["auto", { found: false }, 0],
  ] as const)("%s mode with report %j writes the message to the clipboard %i time(s)", async (mode, report, n) => {
    await open({ mode, script: { leads: { "place-2": { report: { ...report, fields: [] } } } } });
    const writes = fake.calls.filter((c) => c.name === "clipboard_write");
    expect(writes).toHaveLength(n);
    if (n) expect(String(writes[0].args.text)).toMatch(/^Hi there,/);
  });

  it("of two next requests answered out of order, the newest stays on screen", async () => {
    await open();
    const marks = [fake.hold("session_mark"), fake.hold("session_mark")];
    const first = fake.hold("session_next");
    const second = fake.hold("session_next");
    // Two quick presses (a mark does not block the footer): each mark is followed by its own next.
    fireEvent.click(screen.getByRole("button", { name: "Skip" }));
    fireEvent.click(screen.getByRole("button", { name: "No contact form" }));
    await Promise.all(marks.map((m) => m.arrived));
    marks[0].resolve(null);
    marks[1].resolve(null);
    await first.arrived;
    await second.arrived;
    second.resolve({ kind: "done" });
    await flush();
    first.resolve({ kind: "wait", seconds: 9, limits: { sent_today: 0, max_per_day: 25, wait_seconds: 0 } });
    await flush();
    expect(screen.getByText("All done")).toBeInTheDocument();
    expect(screen.queryByText(/Next lead in/)).toBeNull();
  });

  it("refill toasts in turn, and a refill answered after the step moved is dropped", async () => {
    await open({
      script: {
        leads: {
          "place-2": { report: { found: false, fields: [] }, refills: [{ found: false, embedded: null, fields: [] }, { found: true }, { found: true }, { found: false, embedded: "typeform" }] },
        },
      },
    });
    const fill = () => fireEvent.click(screen.getByRole("button", { name: "Fill form on this page" }));
    const refill = () => fireEvent.click(screen.getByRole("button", { name: "Refill form" }));
    fill();
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("Still no contact form on this page. Open their contact page in the browser window and try again.");
    fill();
    await flush();
    expect(screen.getByText("Found the form and filled it in")).toBeInTheDocument();
    refill();
    await flush();
    expect(screen.getByText("Form updated")).toBeInTheDocument();
    refill();
    await flush();
    expect(screen.getByText("This form is embedded from another service. Paste the message in yourself.")).toBeInTheDocument();

    // Moved on while a refill is out: its reply belongs to the old page.
    const held = fake.hold("session_refill");
    fireEvent.click(screen.getByRole("button", { name: "Fill form on this page" }));
    await held.arrived;
    fireEvent.click(screen.getByRole("button", { name: "Skip" }));
    await flush();
    expect(shownLead()).toBe(leadName("place-3"));
    held.resolve(foundReport({ url: "https://old.example/contact", fields: [] }));
    await flush();
    expect(screen.queryByText("old.example/contact")).toBeNull();
    expect(screen.getAllByText("Form updated")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "I've submitted it" })).toBeInTheDocument();
  });

  it("history: previous from done reopens the last lead and keeps going back", async () => {
    await open();
    for (let i = 0; i < 3; i++) {
      fireEvent.click(screen.getByRole("button", { name: "Skip" }));
      await flush();
    }
    expect(screen.getByText("Every lead in this flow has been handled.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Previous lead" }));
    await flush();
    expect(shownLead()).toBe(leadName("place-4"));
    fireEvent.click(screen.getByRole("button", { name: "Previous lead" }));
    await flush();
    expect(shownLead()).toBe(leadName("place-3"));
    fireEvent.click(screen.getByRole("button", { name: "Previous lead" }));
    await flush();
    expect(shownLead()).toBe(leadName("place-2"));
    expect(screen.queryByRole("button", { name: "Previous lead" })).toBeNull();
  });

  it("the failed queue reads Failed leads, shows the reason and ends with No failed leads left", async () => {
    await open({ queue: "failed", keys: [{ key: "place-2", state: "failed", reason: "CAPTCHA: needs you" }, "place-3"] });
    expect(screen.getByTestId("session-label")).toHaveTextContent("Failed leads");
    expect(screen.getByText("Auto-send couldn't do this one: CAPTCHA: needs you")).toBeInTheDocument();
    expect(screen.queryByText(/You went back/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "I've submitted it" }));
    await flush();
    expect(screen.getByText("No failed leads left")).toBeInTheDocument();
    expect(fake.state.outreach.flowLeads.find((l) => l.place_key === "place-2")!.state).toBe("sent");
  });
});
