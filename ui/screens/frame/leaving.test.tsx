// The template and profile editors inside the whole window: every way the user moves away from
// an edited item (another tab of the project, another project, a new one, the settings, a rename
// that starts the project view afresh) asks first, as leaving it inside the Flows tab does.
import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../blocks";
import { installFakeBackend, type FakeBackend, type FakeScenario } from "../../fake/backend";
import twoProjects from "../../fake/fixtures/two-projects.json";
import { emptySender } from "../../fake/outreach";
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
const count = (name: string) => fake.names().filter((n) => n === name).length;

interface Editor {
  tab: "Templates" | "Profiles";
  question: string;
  save: string;
  /** A text field of the item opened first: the template's Subject, the profile's "Your name". */
  text: () => HTMLInputElement;
  seed: (f: FakeBackend) => void;
}

const templates: Editor = {
  tab: "Templates",
  question: "Discard the changes to this template?",
  save: "save_template",
  text: () => screen.getByLabelText("Subject") as HTMLInputElement,
  seed: () => undefined,
};

const profiles: Editor = {
  tab: "Profiles",
  question: "Discard the changes to this profile?",
  save: "save_profile",
  text: () => screen.getByLabelText(/Your name/) as HTMLInputElement,
  seed: (f) => {
    const at = "2026-02-01T09:00:00Z";
    f.state.outreach.profiles = [{ id: 1, name: "My business", sender: emptySender(), created_at: at, updated_at: at }];
  },
};

const projectTab = (name: RegExp) => screen.getByRole("tab", { name });
// The sidebar's rows are the only buttons named after projects.
const sidebarRow = (name: RegExp) => screen.getByRole("button", { name });
const heading = () => screen.getByRole("heading", { level: 1 }).textContent;

// Project 2 "Dentists, Cape Town" is open at start; project 1 "Plumbers, Leeds" is the other.
async function openEditor(e: Editor) {
  const s = structuredClone(twoProjects) as FakeScenario;
  s.state!.runs = [];
  s.state!.projects!.forEach((p) => (p.run_count = 0));
  s.leads = [
    { projectId: 2, count: 12 },
    { projectId: 1, count: 3 },
  ];
  fake = installFakeBackend(s);
  e.seed(fake);
  render(
    <ToastProvider>
      <App />
    </ToastProvider>,
  );
  await flush();
  fireEvent.click(projectTab(/^Flows\s*\d/));
  await flush();
  fireEvent.click(screen.getByRole("tab", { name: e.tab }));
  await flush();
  expect(e.text()).toBeInTheDocument();
}

/** The window as it was when the editor was left: the same project, tab, sub-tab and text. */
function expectStayed(e: Editor, text: string) {
  expect(heading()).toBe("Dentists, Cape Town");
  expect(sidebarRow(/Dentists, Cape Town/)).toHaveAttribute("aria-current", "true");
  expect(projectTab(/^Flows\s*\d/)).toHaveAttribute("aria-selected", "true");
  expect(screen.getByRole("tab", { name: e.tab })).toHaveAttribute("aria-selected", "true");
  expect(e.text()).toHaveValue(text);
}

let created = 0;
// Each way of leaving, with what the window shows once it has gone there.
const ways: [string, () => void, () => void][] = [
  [
    "opens another tab of the project",
    () => fireEvent.click(projectTab(/^Leads/)),
    () => {
      expect(heading()).toBe("Dentists, Cape Town");
      expect(projectTab(/^Leads/)).toHaveAttribute("aria-selected", "true");
    },
  ],
  [
    "opens another project in the sidebar",
    () => fireEvent.click(sidebarRow(/Plumbers, Leeds/)),
    () => {
      expect(heading()).toBe("Plumbers, Leeds");
      expect(sidebarRow(/Plumbers, Leeds/)).toHaveAttribute("aria-current", "true");
    },
  ],
  [
    "creates a new project in the sidebar",
    () => {
      fireEvent.click(screen.getByRole("button", { name: "New project" }));
      const field = screen.getByPlaceholderText("Project name");
      fireEvent.change(field, { target: { value: `Roofers ${++created}` } });
      fireEvent.keyDown(field, { key: "Enter" });
    },
    () => expect(heading()).toBe(`Roofers ${created}`),
  ],
  [
    "opens the settings",
    () => fireEvent.click(screen.getByRole("button", { name: "Settings" })),
    () => {
      expect(heading()).toBe("Settings");
      expect(screen.queryByRole("tab", { name: /^Flows/ })).toBeNull();
    },
  ],
  [
    "renames the project",
    () => {
      fireEvent.click(screen.getByRole("button", { name: "More" }));
      fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
      const field = screen.getByRole("textbox", { name: "Project name" });
      fireEvent.change(field, { target: { value: "Dentists, Bellville" } });
      fireEvent.keyDown(field, { key: "Enter" });
    },
    () => {
      expect(heading()).toBe("Dentists, Bellville");
      expect(projectTab(/^Leads/)).toHaveAttribute("aria-selected", "true");
    },
  ],
];

describe.each([templates, profiles])("the $tab editor", (e) => {
  const question = () => screen.queryByRole("dialog", { name: e.question });

  it.each(ways)("an edited item asks when the user %s: Keep editing stays, Discard goes", async (_n, leave, moved) => {
    await openEditor(e);
    fireEvent.change(e.text(), { target: { value: "Not saved yet" } });
    leave();
    await flush();
    expect(question()).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Keep editing" }));
    await flush();
    expect(question()).toBeNull();
    expectStayed(e, "Not saved yet");

    leave();
    await flush();
    expect(question()).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    await flush();
    expect(question()).toBeNull();
    moved();
    expect(count(e.save)).toBe(0);
  });

  it.each(ways)("with nothing edited nothing asks when the user %s", async (_n, leave, moved) => {
    await openEditor(e);
    leave();
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    moved();
  });
});

// Choosing what is already shown moves nowhere, so an edited item does not ask.
it.each([
  ["the open project in the sidebar", () => fireEvent.click(sidebarRow(/Dentists, Cape Town/))],
  ["the Flows tab it is on", () => fireEvent.click(projectTab(/^Flows\s*\d/))],
])("choosing %s asks nothing and keeps the edit", async (_n, choose) => {
  await openEditor(templates);
  fireEvent.change(templates.text(), { target: { value: "Not saved yet" } });
  choose();
  await flush();
  expect(screen.queryByRole("dialog")).toBeNull();
  expectStayed(templates, "Not saved yet");
});
