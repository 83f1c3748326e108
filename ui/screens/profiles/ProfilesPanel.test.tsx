import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../blocks";
import type { Profile } from "../../bridge/types";
import { installFakeBackend, type Deferred, type FakeBackend } from "../../fake/backend";
import { emptySender } from "../../fake/outreach";
import { avatarLetter, ProfileAvatar, ProfilesPanel } from "./ProfilesPanel";
import { flushTimers } from "../../test/timers";

let fake: FakeBackend;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  fake?.uninstall();
  vi.useRealTimers();
});
const flush = () => flushTimers(6);
const calls = (name: string) => fake.calls.filter((c) => c.name === name);
const profile = (id: number, name: string, senderName = "", created = "2026-02-0" + id + "T09:00:00Z"): Profile => ({
  id,
  name,
  sender: { ...emptySender(), name: senderName },
  created_at: created,
  updated_at: created,
});

async function show(profiles?: Profile[], before: () => void = () => undefined) {
  fake = installFakeBackend({});
  if (profiles) fake.state.outreach.profiles = profiles;
  before();
  render(
    <ToastProvider>
      <ProfilesPanel />
    </ToastProvider>,
  );
  await flush();
}
const list = () => screen.getByRole("navigation", { name: "Profiles" });
const nameField = () => screen.getByLabelText("Profile name") as HTMLInputElement;
const saveButton = () => screen.getByRole("button", { name: "Save profile" });
const listed = () => within(list()).queryAllByRole("button").map((b) => b.textContent);
const lastSaved = () => calls("save_profile").at(-1)!.args.profile;

describe("ProfileAvatar", () => {
  it.each([
    ["acme", "A"],
    ["  zed ", "Z"],
    ["?", "?"],
    ["   ", ""],
    ["", ""],
  ])("%j shows %j", (name, letter) => expect(avatarLetter(name)).toBe(letter));

  it("draws a person icon for a blank name", () => {
    render(<ProfileAvatar name="  " />);
    expect(screen.getByLabelText("No name")).toBeInTheDocument();
  });
});

describe("profiles panel", () => {
  it("selects the oldest first; with one profile no Delete", async () => {
    await show();
    expect(nameField()).toHaveValue("My business");
    expect(screen.queryByRole("button", { name: "Delete" })).toBeNull();
  });

  it("an empty list shows no editor, only New profile", async () => {
    await show([]);
    expect(screen.queryByLabelText("Profile name")).toBeNull();
    expect(screen.getByRole("button", { name: "New profile" })).toBeInTheDocument();
  });

  it("a new profile: the ? row, the typed letter, saved trimmed and selected, then Delete offered", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "New profile" }));
    await flush();
    expect(nameField()).toHaveFocus();
    expect(within(list()).getAllByTestId("avatar").at(-1)).toHaveTextContent("?");
    expect(screen.getByRole("button", { name: "Save profile" })).toBeDisabled();
    fireEvent.change(nameField(), { target: { value: "   " } });
    expect(screen.getByRole("button", { name: "Save profile" })).toBeDisabled();
    fireEvent.change(nameField(), { target: { value: "  acme Signs " } });
    expect(within(list()).getAllByTestId("avatar").at(-1)).toHaveTextContent("A");
    fireEvent.change(screen.getByLabelText(/Your name/), { target: { value: "Ana" } });
    fireEvent.click(screen.getByRole("button", { name: "Save profile" }));
    await flush();
    expect(calls("save_profile")[0].args.profile).toEqual({ id: null, name: "  acme Signs ", sender: { ...emptySender(), name: "Ana" } });
    expect(screen.getByText("Profile saved")).toBeInTheDocument();
    expect(nameField()).toHaveValue("acme Signs");
    expect(list()).toHaveTextContent("acme SignsAna");
    expect(screen.getByRole("button", { name: "Delete" })).toBeInTheDocument();
  });

  it("a double Save of a new profile stores one", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "New profile" }));
    fireEvent.change(nameField(), { target: { value: "Acme" } });
    const held = fake.hold("save_profile");
    const save = saveButton();
    fireEvent.click(save);
    fireEvent.click(save);
    await held.arrived;
    held.resolve(profile(7, "Acme"));
    await flush();
    expect(calls("save_profile")).toHaveLength(1);
  });

  // "New profile" is pressed while the first list is on the way; then the list arrives or its read fails.
  it.each([
    ["arrives", (d: Deferred) => d.resolve([profile(1, "My business")]), ["MMy business"]],
    ["fails", (d: Deferred) => d.reject("database is locked"), []],
  ])("a new profile started before the list %s stays new and its save creates one", async (_n, answer, shown) => {
    let read!: Deferred;
    await show([profile(1, "My business")], () => (read = fake.hold("list_profiles")));
    fireEvent.click(screen.getByRole("button", { name: "New profile" }));
    answer(read);
    await flush();
    expect(screen.getByRole("heading", { name: "New profile" })).toBeInTheDocument();
    expect(listed()).toEqual(shown);
    fireEvent.change(nameField(), { target: { value: "Acme" } });
    fireEvent.click(saveButton());
    await flush();
    expect(lastSaved()).toMatchObject({ id: null, name: "Acme" });
    expect(fake.state.outreach.profiles.map((p) => p.name)).toEqual(["My business", "Acme"]);
    // The user is still on what was saved: the editor moves to the stored profile.
    expect(screen.getByRole("heading", { name: "Acme" })).toBeInTheDocument();
    expect(listed()).toEqual(["MMy business", "AAcme"]);
  });

  it("another profile drops the edits once the user discards them; the delete question names the profile as typed and selects the oldest left", async () => {
    await show([profile(1, "My business"), profile(2, "Acme", "Ana"), profile(3, "Freelance")]);
    fireEvent.change(nameField(), { target: { value: "Edited" } });
    fireEvent.click(within(list()).getByText("Freelance"));
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    expect(nameField()).toHaveValue("Freelance");
    expect(within(list()).getByText("My business").closest("button")).toHaveTextContent(/^.My business$/);
    fireEvent.change(nameField(), { target: { value: "Free (typed)" } });
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(confirm).toHaveBeenCalledWith('Delete the profile "Free (typed)"? Flows using it switch to your first profile.');
    await flush();
    expect(calls("delete_profile")[0].args).toEqual({ id: 3 });
    expect(nameField()).toHaveValue("My business");
    confirm.mockRestore();
  });

  it("a failed save keeps the edits", async () => {
    await show();
    fake.fail("save_profile", "database is locked");
    fireEvent.change(nameField(), { target: { value: "Changed" } });
    fireEvent.click(screen.getByRole("button", { name: "Save profile" }));
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("database is locked");
    expect(nameField()).toHaveValue("Changed");
  });
});
