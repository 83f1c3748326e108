// The outreach session panel as the frame holds it: for the life of the session, shown only while
// its project is open, and forgotten with the session's project.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../blocks";
import { installFakeBackend, type FakeBackend, type FakeScenario } from "../../fake/backend";
import twoProjects from "../../fake/fixtures/two-projects.json";
import { storeFlow } from "../../fake/outreach";
import { END_MESSAGE } from "../session/rules";
import { AUTO_SUBMIT_MS } from "../session/SessionPanel";
import { App } from "./App";
import { flushTimers, sizeElements } from "../../test/timers";

let fake: FakeBackend;
sizeElements(800);
beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  fake?.uninstall();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const flush = () => flushTimers(6);
const wait = async (ms: number) => {
  await act(() => vi.advanceTimersByTimeAsync(ms));
  await flush();
};
const SESSION_COMMANDS = /^(start_session|session_|stop_session)/;
const sessionCalls = () => fake.names().filter((n) => SESSION_COMMANDS.test(n));
const count = (name: string) => fake.names().filter((n) => n === name).length;

const panel = () => screen.queryByRole("complementary", { name: "Outreach session" });
const label = () => within(panel()!).getByTestId("session-label").textContent;
const shownLead = () => screen.queryByTestId("step-name")?.textContent ?? null;
const sidebarRow = (name: RegExp) => within(screen.getByRole("navigation")).getByRole("button", { name });

// Project 2 "Dentists, Cape Town" is open at start; project 1 "Plumbers, Leeds" is the other.
async function start() {
  const s = structuredClone(twoProjects) as FakeScenario;
  s.state!.runs = [];
  s.state!.projects!.forEach((p) => (p.run_count = 0));
  s.leads = [
    { projectId: 2, count: 12 },
    { projectId: 1, count: 3 },
  ];
  fake = installFakeBackend(s);
  storeFlow(fake.state.outreach, { id: 50, project_id: 2, name: "Intro to dentists" }, ["place-2", "place-3", "place-4"]);
  storeFlow(fake.state.outreach, { id: 60, project_id: 1, name: "Plumbers intro" }, ["place-2"]);
  render(
    <ToastProvider>
      <App />
    </ToastProvider>,
  );
  await flush();
}

async function openFlow(name: string) {
  fireEvent.click(screen.getByRole("tab", { name: /^Flows/ }));
  await flush();
  fireEvent.click(screen.getAllByTestId("flow-card").find((c) => c.textContent?.includes(name))!);
  await flush();
}

/** An auto-send over flow 50, paused on its first lead before the automatic submit. */
async function pausedOnFirstLead() {
  await start();
  await openFlow("Intro to dentists");
  fireEvent.click(screen.getByRole("button", { name: "Auto-send" }));
  await flush();
  expect(label()).toBe("Auto-sending");
  await wait(AUTO_SUBMIT_MS / 2);
  fireEvent.click(within(panel()!).getByRole("button", { name: "Pause" }));
  await flush();
  expect(label()).toBe("Auto-send paused");
  return shownLead();
}

async function leaveAndComeBack(away: "settings" | "another project") {
  if (away === "settings") fireEvent.click(screen.getByRole("button", { name: "Settings" }));
  else fireEvent.click(sidebarRow(/Plumbers, Leeds/));
  await flush();
  expect(panel()).toBeNull();
  await wait(AUTO_SUBMIT_MS);
  fireEvent.click(sidebarRow(/Dentists, Cape Town/));
  await flush();
}

describe("a paused auto-send", () => {
  it.each(["settings", "another project"] as const)(
    "stays paused through a visit to %s: nothing is sent on the way back, Resume carries on",
    async (away) => {
      const lead = await pausedOnFirstLead();
      expect(lead).not.toBeNull();
      const before = sessionCalls();
      await leaveAndComeBack(away);
      expect(panel()).not.toBeNull();
      expect(label()).toBe("Auto-send paused");
      expect(shownLead()).toBe(lead);
      await wait(3 * AUTO_SUBMIT_MS);
      expect(sessionCalls()).toEqual(before);
      expect(count("session_auto_submit")).toBe(0);
      expect(within(panel()!).getByRole("button", { name: "I've submitted it" })).toBeInTheDocument();

      const flowsRead = count("list_flows");
      fireEvent.click(within(panel()!).getByRole("button", { name: "Resume auto-send" }));
      await flush();
      expect(label()).toBe("Auto-sending");
      await wait(AUTO_SUBMIT_MS);
      expect(count("session_auto_submit")).toBe(1);
      // The project's flows are read again for the outcome logged.
      expect(count("list_flows")).toBeGreaterThan(flowsRead);
      expect(fake.state.outreach.flowLeads.find((l) => l.place_key === "place-2")?.state).toBe("sent");
      expect(within(panel()!).getByRole("list", { name: "This run" })).toHaveTextContent(lead!);
    },
  );

  it("keeps the message being edited and the run log through a visit elsewhere", async () => {
    await start();
    await openFlow("Intro to dentists");
    fireEvent.click(screen.getByRole("button", { name: "Auto-send" }));
    await flush();
    await wait(AUTO_SUBMIT_MS);
    expect(count("session_auto_submit")).toBe(1);
    fireEvent.click(within(panel()!).getByRole("button", { name: "Pause" }));
    await flush();
    fireEvent.change(within(panel()!).getByLabelText("Message"), { target: { value: "Typed by hand" } });
    await leaveAndComeBack("settings");
    expect(within(panel()!).getByLabelText("Message")).toHaveValue("Typed by hand");
    expect(within(within(panel()!).getByRole("list", { name: "This run" })).getAllByRole("listitem")).toHaveLength(1);
    expect(count("session_auto_submit")).toBe(1);
  });
});

describe("the session's panel in the frame", () => {
  it("shows on every tab of its project and not under another project", async () => {
    await start();
    await openFlow("Intro to dentists");
    fireEvent.click(screen.getByRole("button", { name: "Review each" }));
    await flush();
    for (const t of [/^Leads/, /^Searches/, /^Flows/]) {
      fireEvent.click(screen.getByRole("tab", { name: t }));
      await flush();
      expect(panel()).not.toBeNull();
    }
    fireEvent.click(sidebarRow(/Plumbers, Leeds/));
    await flush();
    expect(panel()).toBeNull();
    // Another project's flows still see that a session runs.
    await openFlow("Plumbers intro");
    expect(screen.getByRole("button", { name: "Session running" })).toBeDisabled();
  });

  it("hears the outreach browser close while its project is not open, and ends the session", async () => {
    await pausedOnFirstLead();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await flush();
    act(() => fake.emit("flow://browser_closed", 50));
    await flush();
    expect(screen.getByText(END_MESSAGE)).toBeInTheDocument();
    expect(count("stop_session")).toBe(1);
    fireEvent.click(sidebarRow(/Dentists, Cape Town/));
    await flush();
    expect(panel()).toBeNull();
  });

  it("goes with the session's flow when the user deletes it", async () => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    await pausedOnFirstLead();
    fireEvent.click(screen.getByRole("button", { name: "Delete flow" }));
    await flush();
    expect(count("delete_flow")).toBe(1);
    expect(panel()).toBeNull();
    expect(screen.queryByText(END_MESSAGE)).toBeNull();
  });
});

describe("deleting a project while a session runs", () => {
  it.each([
    ["the session's project: the session is forgotten", 2, false, false],
    ["another project: the session stays", 1, false, true],
    ["the session's project, refused: the session stays", 2, true, true],
  ] as const)("%s", async (_label, deleted, refused, kept) => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    const lead = await pausedOnFirstLead();
    if (refused) fake.fail("delete_project", "Stop this project's searches before deleting it.");
    fireEvent.click(sidebarRow(deleted === 2 ? /Dentists, Cape Town/ : /Plumbers, Leeds/));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "More" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete project" }));
    await flush();
    expect(count("delete_project")).toBe(1);
    expect(fake.state.projects.some((p) => p.id === deleted)).toBe(refused);

    if (kept) {
      fireEvent.click(sidebarRow(/Dentists, Cape Town/));
      await flush();
      expect(label()).toBe("Auto-send paused");
      expect(shownLead()).toBe(lead);
    } else {
      // The project left opens; its flows offer a new session at once.
      expect(panel()).toBeNull();
      await openFlow("Plumbers intro");
      expect(screen.getByRole("button", { name: "Auto-send" })).toBeEnabled();
    }
    expect(count("stop_session")).toBe(0);
    expect(count("session_auto_submit")).toBe(0);
  });
});
