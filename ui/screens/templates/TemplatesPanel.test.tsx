import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../blocks";
import { installFakeBackend, type FakeBackend } from "../../fake/backend";
import { PREVIEW_DELAY_MS, TemplatesPanel } from "./TemplatesPanel";

let fake: FakeBackend;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  fake?.uninstall();
  vi.useRealTimers();
});
async function flush() {
  for (let i = 0; i < 6; i++) await act(() => vi.advanceTimersByTimeAsync(0));
}
const wait = async (ms: number) => {
  await act(() => vi.advanceTimersByTimeAsync(ms));
  await flush();
};
const calls = (name: string) => fake.calls.filter((c) => c.name === name);

async function show(leads = 3) {
  fake = installFakeBackend({
    state: { projects: [{ id: 2, name: "Dentists", created_at: "2026-02-20T09:00:00Z", place_count: 0, run_count: 0 }] },
    leads: leads ? [{ projectId: 2, count: leads }] : [],
  });
  render(
    <ToastProvider>
      <TemplatesPanel projectId={2} />
    </ToastProvider>,
  );
  await flush();
}
const nameField = () => document.getElementById("tpl-name") as HTMLInputElement;
const message = () => screen.getByLabelText("Message") as HTMLTextAreaElement;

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
    fireEvent.click(screen.getByRole("button", { name: "Save template" }));
    fireEvent.click(screen.getByRole("button", { name: "Save template" }));
    const args = await held.arrived;
    held.resolve({ ...(args.template as object), id: 500 });
    await flush();
    expect(calls("save_template")).toHaveLength(1);
    expect(calls("save_template")[0].args.template).toMatchObject({ id: null, name: "New template", channel: "contact_form" });
    expect(screen.getByText("Template saved")).toBeInTheDocument();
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
