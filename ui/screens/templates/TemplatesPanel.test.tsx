import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../blocks";
import { installFakeBackend, type Deferred, type FakeBackend } from "../../fake/backend";
import { PREVIEW_DELAY_MS, TemplatesPanel } from "./TemplatesPanel";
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
const calls = (name: string) => fake.calls.filter((c) => c.name === name);

async function show(leads = 3, before: () => void = () => undefined) {
  fake = installFakeBackend({
    state: { projects: [{ id: 2, name: "Dentists", created_at: "2026-02-20T09:00:00Z", place_count: 0, run_count: 0 }] },
    leads: leads ? [{ projectId: 2, count: leads }] : [],
  });
  before();
  render(
    <ToastProvider>
      <TemplatesPanel projectId={2} />
    </ToastProvider>,
  );
  await flush();
}
const nameField = () => document.getElementById("tpl-name") as HTMLInputElement;
const message = () => screen.getByLabelText("Message") as HTMLTextAreaElement;
const nav = () => screen.getByRole("navigation", { name: "Templates" });
const saveButton = () => screen.getByRole("button", { name: "Save template" });
const listed = () => within(nav()).queryAllByRole("button").map((b) => b.textContent).sort();
const lastSaved = () => calls("save_template").at(-1)!.args.template;

describe("templates panel", () => {
  it("lists the templates by name, edits the first and previews it with the first lead", async () => {
    await show();
    expect(screen.getByRole("navigation", { name: "Templates" })).toHaveTextContent(/Follow-up.*Quick introduction/);
    expect(nameField()).toHaveValue("Follow-up");
    expect(screen.getByTestId("preview-caption")).toHaveTextContent("Preview (add leads to preview with a real one)");
    await wait(PREVIEW_DELAY_MS);
    expect(calls("preview_template")).toHaveLength(1);
    expect(screen.getByTestId("preview-caption")).toHaveTextContent(`Preview for ${fake.state.places["2"][0].name}`);
    expect(screen.getByText(/Empty for this lead: \{offer\}, \{my_name\}, \{my_company\}/)).toBeInTheDocument();
  });

  it("sends one preview 250 ms after typing stops, not for the name", async () => {
    await show();
    await wait(PREVIEW_DELAY_MS);
    for (const t of ["H", "Hi", "Hi {business}"]) {
      fireEvent.change(message(), { target: { value: t } });
      await wait(100);
    }
    fireEvent.change(nameField(), { target: { value: "Renamed" } });
    expect(calls("preview_template")).toHaveLength(1);
    await wait(PREVIEW_DELAY_MS);
    expect(calls("preview_template")).toHaveLength(2);
    expect(calls("preview_template")[1].args).toMatchObject({ subject: "Following up, {business}", body: "Hi {business}", projectId: 2, key: null, profileId: null });
    expect(screen.getByTestId("preview")).toHaveTextContent(`Hi ${fake.state.places["2"][0].name}`);
  });

  it("drops a preview that answers after a newer one", async () => {
    await show();
    await wait(PREVIEW_DELAY_MS);
    const old = fake.hold("preview_template");
    fireEvent.change(message(), { target: { value: "Old text" } });
    await wait(PREVIEW_DELAY_MS);
    await old.arrived;
    fireEvent.change(message(), { target: { value: "New text" } });
    await wait(PREVIEW_DELAY_MS);
    expect(screen.getByTestId("preview")).toHaveTextContent("New text");
    old.resolve({ subject: { text: "", missing: [] }, body: { text: "Old text", missing: [] }, form: null, lead_name: null });
    await flush();
    expect(screen.getByTestId("preview")).toHaveTextContent("New text");
  });

  it("a double Save of a new template stores it once", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "New template" }));
    expect(message().value).toBe("Hi {contact_first_name|there},\n\n\n\n{my_name}\n{my_company}");
    const held = fake.hold("save_template");
    const save = saveButton();
    fireEvent.click(save);
    fireEvent.click(save);
    const args = await held.arrived;
    held.resolve({ ...(args.template as object), id: 500 });
    await flush();
    expect(calls("save_template")).toHaveLength(1);
    expect(calls("save_template")[0].args.template).toMatchObject({ id: null, name: "New template", channel: "contact_form" });
    expect(screen.getByText("Template saved")).toBeInTheDocument();
  });

  // "New template" is pressed while the first list is on the way; then the list arrives or its read fails.
  it.each([
    ["arrives", (d: Deferred) => d.resolve(structuredClone(fake.state.outreach.templates)), ["Follow-up", "Quick introduction"]],
    ["fails", (d: Deferred) => d.reject("database is locked"), []],
  ])("a new template started before the list %s stays new and its save creates one", async (_n, answer, shown) => {
    let list!: Deferred;
    await show(3, () => (list = fake.hold("list_templates")));
    fireEvent.click(screen.getByRole("button", { name: "New template" }));
    answer(list);
    await flush();
    expect(nameField()).toHaveValue("New template");
    expect(listed()).toEqual(shown);
    fireEvent.change(nameField(), { target: { value: "Spring offer" } });
    fireEvent.click(saveButton());
    await flush();
    expect(lastSaved()).toMatchObject({ id: null, name: "Spring offer" });
    expect(fake.state.outreach.templates.map((t) => t.name).sort()).toEqual(["Follow-up", "Quick introduction", "Spring offer"]);
    // The user is still on what was saved: the editor moves to the stored template.
    expect(nameField()).toHaveValue("Spring offer");
    expect(screen.getByRole("button", { name: "Delete" })).toBeInTheDocument();
    expect(listed()).toEqual(["Follow-up", "Quick introduction", "Spring offer"]);
  });

  // Follow-up's preview is on screen with its "empty for this lead" warning, or its request still
  // on the way; then Quick introduction is opened and its preview fails.
  it.each([
    ["on screen", () => undefined],
    ["on the way", () => fake.hold("preview_template")],
  ])("with the previous template's preview %s, a failed preview of the one opened says so in its place", async (_n, before) => {
    await show();
    await wait(PREVIEW_DELAY_MS);
    expect(screen.getByText(/Empty for this lead/)).toBeInTheDocument();
    fireEvent.change(message(), { target: { value: "Hello {business}, {offer}" } });
    const late = before();
    await wait(PREVIEW_DELAY_MS);
    fake.fail("preview_template", "database is locked");
    fireEvent.click(within(nav()).getByText("Quick introduction"));
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    expect(nameField()).toHaveValue("Quick introduction");
    expect(screen.getByTestId("preview")).toBeEmptyDOMElement();
    expect(screen.queryByText(/Empty for this lead/)).toBeNull();
    late?.resolve({ subject: { text: "", missing: [] }, body: { text: "Hello Atlas, ", missing: ["offer"] }, form: null, lead_name: "Atlas" });
    await wait(PREVIEW_DELAY_MS);
    expect(screen.getByTestId("preview")).toHaveTextContent("The preview could not be made: database is locked");
    expect(screen.getByTestId("preview-caption")).toHaveTextContent(/^Preview$/);
    expect(screen.queryByText(/Empty for this lead/)).toBeNull();
    expect(screen.queryByText(/Hello/)).toBeNull();
  });

  it("a blank message gives the back end's error and keeps the editor", async () => {
    await show();
    fireEvent.change(message(), { target: { value: "  " } });
    fireEvent.click(screen.getByRole("button", { name: "Save template" }));
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("invalid value: a template needs a name and a message");
    expect(nameField()).toHaveValue("Follow-up");
  });

  it("the delete question uses the name as typed", async () => {
    await show();
    fireEvent.change(nameField(), { target: { value: "Typed name" } });
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(confirm).toHaveBeenCalledWith('Delete the template "Typed name"?');
    await flush();
    expect(calls("delete_template")[0].args).toEqual({ id: 2 });
    expect(nameField()).toHaveValue("Quick introduction");
    confirm.mockRestore();
  });

  it("a chip goes into the field focused last, never into a word field, at the selection", async () => {
    await show();
    const subject = screen.getByLabelText("Subject") as HTMLInputElement;
    const chip = () => screen.getByRole("button", { name: "{city}" });
    // No field focused yet: into the Message at its caret.
    message().setSelectionRange(0, 0);
    fireEvent.click(chip());
    expect(message().value.startsWith("{city}Hi")).toBe(true);
    // The Subject with a selection: replaced.
    fireEvent.focus(subject);
    subject.setSelectionRange(0, 12);
    fireEvent.click(chip());
    expect(subject.value).toBe("{city}, {business}");
    // A custom row's words field does not take the target; its answer field does.
    const words = screen.getAllByPlaceholderText("If the field mentions… e.g. budget, timeline")[0] as HTMLInputElement;
    fireEvent.focus(words);
    subject.setSelectionRange(subject.value.length, subject.value.length);
    fireEvent.click(chip());
    expect(subject.value).toBe("{city}, {business}{city}");
    expect(words.value).not.toContain("{city}");
    const answer = screen.getAllByPlaceholderText("…answer")[0] as HTMLInputElement;
    fireEvent.focus(answer);
    answer.setSelectionRange(0, 0);
    fireEvent.click(chip());
    expect(answer.value).toBe("{city}Google");
    // The name field never becomes the target either.
    fireEvent.focus(nameField());
    fireEvent.click(chip());
    expect(nameField()).toHaveValue("Follow-up");
  });

  it("the save payload leaves out incomplete other questions", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Add answer" }));
    const words = screen.getAllByPlaceholderText("If the field mentions… e.g. budget, timeline");
    fireEvent.change(words[2], { target: { value: "budget" } });
    fireEvent.click(screen.getAllByRole("button", { name: "Remove answer" })[0]);
    fireEvent.click(screen.getByRole("button", { name: "Save template" }));
    await flush();
    const sent = calls("save_template")[0].args.template as { form: { custom: unknown[] } };
    expect(sent.form.custom).toHaveLength(1);
    expect(screen.getAllByTestId("custom-answer")).toHaveLength(1);
  });
});
