// The template and profile editors as the Flows tab shows them: while a save or a delete is on the
// way, and when the user leaves an item with changes not saved. Both editors share these rules.
import { fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../blocks";
import { installFakeBackend, type Deferred, type FakeBackend } from "../../fake/backend";
import { emptySender } from "../../fake/outreach";
import { FlowsTab, type FlowSubTab, type ProjectFlows } from "./FlowsTab";
import { flushTimers } from "../../test/timers";

let fake: FakeBackend;
// The timers also run on with real time: the user-event steps wait for a real timer to end.
beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: true }));
afterEach(() => {
  fake?.uninstall();
  vi.restoreAllMocks();
  vi.useRealTimers();
});
const flush = () => flushTimers(6);
const user = () => userEvent.setup({ delay: null });
type User = ReturnType<typeof user>;
const calls = (name: string) => fake.calls.filter((c) => c.name === name);

/** One editor as the tests drive it: the items it starts with and the field typed into. */
interface Editor {
  tab: "Templates" | "Profiles";
  other: "Templates" | "Profiles";
  question: string;
  save: string;
  newItem: string;
  commands: { save: string; remove: string; list: string };
  /** The item opened first and another one, by name. */
  first: string;
  second: string;
  nameField: () => HTMLInputElement;
  /** A text field of the item: the template's Subject, the profile's "Your name". */
  text: () => HTMLInputElement;
  /** That field's text as stored for the item named. */
  stored: (name: string) => string | undefined;
  seed: () => void;
  /** The editor holds a new item not yet saved. */
  isNew: () => boolean;
}

const templates: Editor = {
  tab: "Templates",
  other: "Profiles",
  question: "Discard the changes to this template?",
  save: "Save template",
  newItem: "New template",
  commands: { save: "save_template", remove: "delete_template", list: "list_templates" },
  first: "Follow-up",
  second: "Quick introduction",
  nameField: () => document.getElementById("tpl-name") as HTMLInputElement,
  text: () => screen.getByLabelText("Subject") as HTMLInputElement,
  stored: (name) => fake.state.outreach.templates.find((t) => t.name === name)?.subject,
  seed: () => undefined,
  isNew: () => templates.nameField().value === "New template" && screen.queryByRole("button", { name: "Delete" }) === null,
};

const profiles: Editor = {
  tab: "Profiles",
  other: "Templates",
  question: "Discard the changes to this profile?",
  save: "Save profile",
  newItem: "New profile",
  commands: { save: "save_profile", remove: "delete_profile", list: "list_profiles" },
  first: "My business",
  second: "Acme",
  nameField: () => screen.getByLabelText("Profile name") as HTMLInputElement,
  text: () => screen.getByLabelText(/Your name/) as HTMLInputElement,
  stored: (name) => fake.state.outreach.profiles.find((p) => p.name === name)?.sender.name,
  seed: () => {
    const at = (d: string) => `2026-02-0${d}T09:00:00Z`;
    fake.state.outreach.profiles = [
      { id: 1, name: "My business", sender: emptySender(), created_at: at("1"), updated_at: at("1") },
      { id: 2, name: "Acme", sender: { ...emptySender(), name: "Ana" }, created_at: at("2"), updated_at: at("2") },
    ];
  },
  isNew: () => screen.queryByRole("heading", { name: "New profile" }) !== null,
};

let shown: Editor;
const nav = () => screen.getByRole("navigation", { name: shown.tab });
const entry = (name: string) => within(nav()).getByText(name).closest("button")!;
const button = (name: string) => screen.getByRole("button", { name });
const question = () => screen.queryByRole("dialog", { name: shown.question });
const listed = () => within(nav()).queryAllByRole("button").map((b) => b.textContent);

function Tabs({ first }: { first: FlowSubTab }) {
  const [sub, setSub] = useState(first);
  const flows = Object.assign([], { read: "ready" as const, error: null }) as ProjectFlows;
  const none = () => undefined;
  return (
    <FlowsTab
      projectId={2}
      flows={flows}
      subTab={sub}
      onSubTab={setSub}
      openFlow={null}
      onOpenFlow={none}
      counter={0}
      raise={none}
      sessionRunning={false}
      onNew={none}
      onStart={none}
    />
  );
}

async function show(e: Editor) {
  shown = e;
  fake = installFakeBackend({
    state: { projects: [{ id: 2, name: "Dentists", created_at: "2026-02-20T09:00:00Z", place_count: 0, run_count: 0 }] },
    leads: [{ projectId: 2, count: 3 }],
  });
  e.seed();
  render(
    <ToastProvider>
      <Tabs first={e.tab === "Templates" ? "templates" : "profiles"} />
    </ToastProvider>,
  );
  await flush();
  expect(e.nameField()).toHaveValue(e.first);
}

/** Nothing but waiting is offered: the list, New and the busy button are off and the fields read-only. */
function expectLocked(e: Editor, busyLabel: string) {
  for (const b of within(nav()).getAllByRole("button")) expect(b).toBeDisabled();
  expect(button(e.newItem)).toBeDisabled();
  expect(button(busyLabel)).toBeDisabled();
  expect(e.nameField()).toHaveAttribute("readonly");
  expect(e.text()).toHaveAttribute("readonly");
}

describe.each([templates, profiles])("the $tab editor", (e) => {
  // The user saves an edit of the first item and, while the save is on the way, tries something else.
  it.each([
    ["opens another item and back", (u: User) => u.click(entry(e.second)).then(() => u.click(entry(e.first)))],
    ["types on", (u: User) => u.type(e.text(), " and more")],
    ["starts a new one", (u: User) => u.click(button(e.newItem))],
    ["deletes it", (u: User) => u.click(screen.getByRole("button", { name: "Delete" }))],
  ])("while a save is on the way the user who %s is offered nothing; the reply opens the item as stored", async (_n, attempt) => {
    const u = user();
    await show(e);
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
    fireEvent.change(e.text(), { target: { value: "EDITED AND SAVED" } });
    const save = fake.hold(e.commands.save);
    await u.click(button(e.save));
    await save.arrived;
    expectLocked(e, "Saving…");
    expect(screen.getByRole("button", { name: "Delete" })).toBeDisabled();
    await attempt(u);
    expect(confirm).not.toHaveBeenCalled();
    expect(question()).toBeNull();
    expect(e.nameField()).toHaveValue(e.first);
    expect(e.text()).toHaveValue("EDITED AND SAVED");

    save.pass();
    await flush();
    expect(e.stored(e.first)).toBe("EDITED AND SAVED");
    expect(e.nameField()).toHaveValue(e.first);
    expect(e.text()).toHaveValue("EDITED AND SAVED");
    expect(e.text()).not.toHaveAttribute("readonly");
    // Nothing is left unsaved: another item and back opens without a question and shows what was
    // stored, and the next save keeps it.
    await u.click(entry(e.second));
    expect(e.nameField()).toHaveValue(e.second);
    await u.click(entry(e.first));
    expect(e.text()).toHaveValue("EDITED AND SAVED");
    await u.click(button(e.save));
    await flush();
    expect(calls(e.commands.save)).toHaveLength(2);
    expect(calls(e.commands.remove)).toHaveLength(0);
    expect(e.stored(e.first)).toBe("EDITED AND SAVED");
  });

  // The second item is deleted; while the delete is on the way the user tries the list, reopening
  // the item being deleted. Then the delete is answered: stored and the list read again, stored
  // with the list's read failing, or failed.
  it.each<[string, (d: Deferred) => void, "first" | "second", string | null]>([
    ["is stored", (d) => d.pass(), "first", null],
    [
      "is stored but the list cannot be read again",
      (d) => {
        fake.fail(e.commands.list, "disk I/O error");
        d.pass();
      },
      "first",
      "disk I/O error",
    ],
    ["fails", (d) => d.reject("database is locked"), "second", "database is locked"],
  ])("while a delete is on the way nothing is offered, then it %s", async (_n, answer, opens, error) => {
    const u = user();
    await show(e);
    await u.click(entry(e.second));
    vi.spyOn(window, "confirm").mockReturnValue(true);
    const del = fake.hold(e.commands.remove);
    await u.click(button("Delete"));
    await del.arrived;
    expectLocked(e, "Deleting…");
    expect(button(e.save)).toBeDisabled();
    await u.click(entry(e.first));
    await u.click(entry(e.second));
    expect(e.nameField()).toHaveValue(e.second);
    answer(del);
    await flush();
    expect(e.nameField()).toHaveValue(e[opens]);
    expect(listed()).toHaveLength(opens === "first" ? 1 : 2);
    if (error) expect(screen.getByRole("alert")).toHaveTextContent(error);
    else expect(screen.queryByRole("alert")).toBeNull();
    expect(entry(e.first)).toBeEnabled();
    expect(e.text()).not.toHaveAttribute("readonly");
  });

  it("a save that fails keeps what was typed, says why and lets the user go on editing", async () => {
    const u = user();
    await show(e);
    fireEvent.change(e.text(), { target: { value: "Typed before" } });
    const save = fake.hold(e.commands.save);
    await u.click(button(e.save));
    await save.arrived;
    expectLocked(e, "Saving…");
    save.reject("database is locked");
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("database is locked");
    expect(e.nameField()).toHaveValue(e.first);
    expect(button(e.save)).toBeEnabled();
    await u.type(e.text(), " and after");
    expect(e.text()).toHaveValue("Typed before and after");
    // What was typed is still unsaved: leaving asks.
    await u.click(entry(e.second));
    expect(question()).not.toBeNull();
  });

  it("a save stored whose list read fails opens the item as stored, and the list shows it so", async () => {
    const u = user();
    await show(e);
    fireEvent.change(e.text(), { target: { value: "EDITED AND SAVED" } });
    fake.fail(e.commands.list, "disk I/O error");
    await u.click(button(e.save));
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("disk I/O error");
    expect(e.stored(e.first)).toBe("EDITED AND SAVED");
    await u.click(entry(e.second));
    expect(question()).toBeNull();
    await u.click(entry(e.first));
    expect(e.text()).toHaveValue("EDITED AND SAVED");
  });

  // The first item was edited; the user then leaves it one way or another and answers the question.
  const ways: [string, (u: User) => Promise<void>, () => void][] = [
    ["opens another item", (u) => u.click(entry(e.second)), () => expect(e.nameField()).toHaveValue(e.second)],
    ["starts a new one", (u) => u.click(button(e.newItem)), () => expect(e.isNew()).toBe(true)],
    [
      "opens the other sub-tab",
      (u) => u.click(screen.getByRole("tab", { name: e.other })),
      () => expect(screen.getByRole("navigation", { name: e.other })).toBeInTheDocument(),
    ],
  ];
  it.each(ways)("leaving an edited item when the user %s asks first: Keep editing keeps the text, Discard moves", async (_n, leave, moved) => {
    const u = user();
    await show(e);
    fireEvent.change(e.text(), { target: { value: "Not saved yet" } });
    await leave(u);
    expect(question()).not.toBeNull();
    await u.click(button("Keep editing"));
    expect(question()).toBeNull();
    expect(e.nameField()).toHaveValue(e.first);
    expect(e.text()).toHaveValue("Not saved yet");
    await leave(u);
    await u.click(button("Discard"));
    expect(question()).toBeNull();
    moved();
    expect(calls(e.commands.save)).toHaveLength(0);
    expect(e.stored(e.first)).not.toBe("Not saved yet");
  });

  // What the user did before opening another item, and whether that asks.
  it.each<[string, boolean, () => void]>([
    ["did nothing", false, () => undefined],
    [
      "typed and put the stored text back",
      false,
      () => {
        fireEvent.change(e.text(), { target: { value: "Changed" } });
        fireEvent.change(e.text(), { target: { value: e.stored(e.first) } });
      },
    ],
    ["started a new one and typed nothing", false, () => fireEvent.click(button(e.newItem))],
    [
      "typed a name into a new one",
      true,
      () => {
        fireEvent.click(button(e.newItem));
        fireEvent.change(e.nameField(), { target: { value: "Spring offer" } });
      },
    ],
  ])("opening another item after the user %s asks: %s", async (_n, asks, before) => {
    const u = user();
    await show(e);
    before();
    await u.click(entry(e.second));
    expect(question() !== null).toBe(asks);
    if (!asks) expect(e.nameField()).toHaveValue(e.second);
  });
});
