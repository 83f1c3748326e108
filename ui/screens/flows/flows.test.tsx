import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../blocks";
import { api } from "../../bridge";
import type { Flow, PlaceFilter } from "../../bridge/types";
import { installFakeBackend, type FakeBackend } from "../../fake/backend";
import { storeFlow } from "../../fake/outreach";
import { FlowDetail, type FlowDetailProps } from "./FlowDetail";
import { NewFlowDialog, type NewFlowDialogProps } from "./NewFlowDialog";
import { flushTimers } from "../../test/timers";

let fake: FakeBackend;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  fake?.uninstall();
  vi.useRealTimers();
});
const flush = () => flushTimers(6);
const calls = (name: string) => fake.calls.filter((c) => c.name === name);

function install() {
  fake = installFakeBackend({
    state: { projects: [{ id: 2, name: "Dentists", created_at: "2026-02-20T09:00:00Z", place_count: 0, run_count: 0 }] },
    leads: [{ projectId: 2, count: 12 }],
  });
}

describe("flow detail", () => {
  async function show(leads: Parameters<typeof storeFlow>[2], over: Partial<FlowDetailProps> = {}) {
    install();
    storeFlow(fake.state.outreach, { id: 50, project_id: 2 }, leads);
    const flow = (await api.listFlows(2))[0];
    const props: FlowDetailProps = {
      flow,
      refreshKey: 0,
      sessionRunning: false,
      onBack: vi.fn(),
      onChanged: vi.fn(),
      onDeleted: vi.fn(),
      onStart: vi.fn(),
      ...over,
    };
    const view = render(
      <ToastProvider>
        <FlowDetail {...props} />
      </ToastProvider>,
    );
    await flush();
    return { props, view };
  }
  const failed = (key: string) => ({ key, state: "failed" as const, reason: "CAPTCHA: needs you" });

  it("None sends changeTemplate true with a null id", async () => {
    const { props } = await show(["place-2"]);
    fireEvent.change(screen.getByRole("combobox", { name: "Template" }), { target: { value: "" } });
    await flush();
    expect(calls("update_flow").at(-1)!.args).toEqual({ id: 50, name: null, templateId: null, changeTemplate: true, status: null });
    expect(props.onChanged).toHaveBeenCalledWith(expect.objectContaining({ template_id: null, template_name: null }));
  });

  it("a chosen template and profile travel as numbers", async () => {
    await show(["place-2"]);
    fireEvent.change(screen.getByRole("combobox", { name: "Template" }), { target: { value: "2" } });
    await flush();
    expect(calls("update_flow").at(-1)!.args.templateId).toBe(2);
    fireEvent.change(screen.getByRole("combobox", { name: "Send as" }), { target: { value: "1" } });
    await flush();
    expect(calls("set_flow_profile").at(-1)!.args).toEqual({ id: 50, profileId: 1 });
  });

  it("Retry all over three gives one toast; a row's retry none", async () => {
    const { props } = await show([failed("place-2"), failed("place-3"), failed("place-4"), failed("place-5")]);
    expect(screen.getByText(/4 leads couldn't be sent automatically/)).toBeInTheDocument();
    const rows = screen.getAllByTestId("flow-lead");
    fireEvent.click(within(rows[3]).getByRole("button", { name: "Retry in the next auto run" }));
    await flush();
    expect(calls("retry_flow_leads").at(-1)!.args).toEqual({ flowId: 50, keys: ["place-5"] });
    expect(screen.queryByRole("status")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Retry all" }));
    await flush();
    expect(calls("retry_flow_leads").at(-1)!.args).toEqual({ flowId: 50, keys: null });
    expect(screen.getByText("3 failed leads back in the queue")).toBeInTheDocument();
    expect(props.onChanged).toHaveBeenCalledTimes(2);
    expect(screen.getAllByText("To go")).toHaveLength(5);
  });

  it("a failed removal is reported and the leads are still read again", async () => {
    const { props } = await show(["place-2", "place-3"]);
    fake.fail("remove_from_flow", "database is locked");
    const reads = calls("flow_leads").length;
    fireEvent.click(within(screen.getAllByTestId("flow-lead")[0]).getByRole("button", { name: "Remove from flow" }));
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("database is locked");
    expect(calls("flow_leads").length).toBe(reads + 1);
    expect(props.onChanged).toHaveBeenCalledTimes(1);
  });

  it("declining the confirmation deletes nothing; accepting deletes", async () => {
    const { props } = await show(["place-2"]);
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    fireEvent.click(screen.getByRole("button", { name: "Delete flow" }));
    expect(confirm).toHaveBeenCalledWith('Delete the flow "Intro to dentists"? Leads stay in the project; their sent history is removed.');
    await flush();
    expect(calls("delete_flow")).toHaveLength(0);
    confirm.mockReturnValue(true);
    fireEvent.click(screen.getByRole("button", { name: "Delete flow" }));
    await flush();
    expect(calls("delete_flow")).toHaveLength(1);
    expect(props.onDeleted).toHaveBeenCalledTimes(1);
    confirm.mockRestore();
  });

  it("keeps the reply to the newest leads read when an older one answers last", async () => {
    const { view, props } = await show(["place-2"]);
    const older = fake.hold("flow_leads");
    view.rerender(
      <ToastProvider>
        <FlowDetail {...props} refreshKey={1} />
      </ToastProvider>,
    );
    await older.arrived;
    fake.state.outreach.flowLeads.push({ flow_id: 50, place_key: "place-3", state: "pending", message: "", url: "", reason: "", updated_at: "" });
    view.rerender(
      <ToastProvider>
        <FlowDetail {...props} refreshKey={2} />
      </ToastProvider>,
    );
    await flush();
    expect(screen.getAllByTestId("flow-lead")).toHaveLength(2);
    older.resolve([]);
    await flush();
    expect(screen.getAllByTestId("flow-lead")).toHaveLength(2);
  });

  it.each([
    ["paused", { status: "paused" as const }, false, false],
    ["a session elsewhere", {}, true, false],
    ["active", {}, false, true],
  ])("start buttons: %s", async (_n, over, running, enabled) => {
    install();
    storeFlow(fake.state.outreach, { id: 50, project_id: 2, ...over }, ["place-2"]);
    const flow = (await api.listFlows(2))[0];
    const onStart = vi.fn();
    render(
      <ToastProvider>
        <FlowDetail flow={flow} refreshKey={0} sessionRunning={running} onBack={vi.fn()} onChanged={vi.fn()} onDeleted={vi.fn()} onStart={onStart} />
      </ToastProvider>,
    );
    await flush();
    const auto = screen.getByRole("button", { name: running ? "Session running" : "Auto-send" });
    expect(auto).toHaveProperty("disabled", !enabled);
    expect(screen.getByRole("button", { name: "Review each" })).toHaveProperty("disabled", !enabled);
    fireEvent.click(auto);
    expect(onStart).toHaveBeenCalledTimes(enabled ? 1 : 0);
  });

  it("state chips filter the table, and an empty state has its text", async () => {
    await show([failed("place-2"), "place-3"]);
    fireEvent.click(screen.getByRole("button", { name: /^Sent/ }));
    expect(screen.getByText("No leads in this state.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: /^Failed/ }));
    expect(screen.getAllByTestId("flow-lead")).toHaveLength(1);
    expect(screen.getByTitle("CAPTCHA: needs you")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Do them by hand" }));
  });
});

describe("new-flow dialog", () => {
  const filter: PlaceFilter = { website: "has" };
  function openDialog(over: Partial<NewFlowDialogProps> = {}) {
    const props: NewFlowDialogProps = {
      open: true,
      onClose: vi.fn(),
      projectId: 2,
      selectedKeys: [],
      filter,
      filterTotal: 1234,
      onOpenTemplates: vi.fn(),
      onOpenProfiles: vi.fn(),
      onCreated: vi.fn(),
      ...over,
    };
    const view = render(
      <ToastProvider>
        <NewFlowDialog {...props} />
      </ToastProvider>,
    );
    return { props, view };
  }
  const radio = (name: RegExp) => screen.getByRole("radio", { name });

  it("defaults without a selection: not contacted, first template, selected leads inert", async () => {
    install();
    openDialog();
    await flush();
    expect(radio(/All leads not contacted yet/)).toBeChecked();
    expect(radio(/The 0 selected leads/)).toBeDisabled();
    expect(screen.getByText(`Leads matching the current filter (${(1234).toLocaleString()})`)).toBeInTheDocument();
    expect(screen.getByRole("combobox", { name: "Message template" })).toHaveDisplayValue("Follow-up");
    expect(screen.getByLabelText("Name")).toHaveFocus();
  });

  it("with three selected leads the selection is chosen, and a change of count resets the dialog", async () => {
    install();
    const { props, view } = openDialog({ selectedKeys: ["place-2", "place-3", "place-4"] });
    await flush();
    expect(radio(/The 3 selected leads/)).toBeChecked();
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Typed" } });
    fireEvent.click(radio(/I'll add leads later/));
    view.rerender(
      <ToastProvider>
        <NewFlowDialog {...props} selectedKeys={["place-2"]} />
      </ToastProvider>,
    );
    await flush();
    expect(screen.getByLabelText("Name")).toHaveValue("");
    expect(radio(/The 1 selected leads/)).toBeChecked();
  });

  it("a blank name gives the default, the selected keys are added, and the summary toasts", async () => {
    install();
    const { props } = openDialog({ selectedKeys: ["place-2", "place-3", "place-1"] });
    await flush();
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "   " } });
    fireEvent.click(screen.getByRole("button", { name: "Create flow" }));
    await flush();
    expect(calls("create_flow")[0].args).toEqual({ projectId: 2, kind: "contact_form", name: "Contact form outreach", templateId: 2, profileId: 1 });
    expect(calls("add_to_flow")[0].args).toEqual({ flowId: 100, keys: ["place-2", "place-3", "place-1"], filter: null });
    expect(screen.getByText("Added 2 leads (skipped 1 without a website)")).toBeInTheDocument();
    expect(props.onCreated).toHaveBeenCalledWith(expect.objectContaining({ id: 100 }));
    expect(props.onClose).toHaveBeenCalled();
  });

  it.each([
    [/Leads matching the current filter/, { flowId: 100, keys: null, filter }],
    [/All leads not contacted yet/, { flowId: 100, keys: null, filter: { not_contacted: true } }],
  ])("audience %s", async (name, args) => {
    install();
    openDialog();
    await flush();
    fireEvent.click(radio(name));
    fireEvent.click(screen.getByRole("button", { name: "Create flow" }));
    await flush();
    expect(calls("add_to_flow")[0].args).toEqual(args);
  });

  it("I'll add leads later sends no add_to_flow and shows no toast", async () => {
    install();
    const { props } = openDialog();
    await flush();
    fireEvent.click(radio(/I'll add leads later/));
    fireEvent.click(screen.getByRole("button", { name: "Create flow" }));
    await flush();
    expect(calls("add_to_flow")).toHaveLength(0);
    expect(screen.queryByRole("status")).toBeNull();
    expect(props.onCreated).toHaveBeenCalledTimes(1);
  });

  it("an add_to_flow failure keeps the dialog, and a second press creates no second flow", async () => {
    install();
    const { props } = openDialog({ selectedKeys: ["place-2"] });
    await flush();
    fake.fail("add_to_flow", "database is locked");
    fireEvent.click(screen.getByRole("button", { name: "Create flow" }));
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("database is locked");
    expect(props.onClose).not.toHaveBeenCalled();
    fake.reset("add_to_flow");
    fireEvent.click(screen.getByRole("button", { name: "Create flow" }));
    await flush();
    expect(calls("create_flow")).toHaveLength(1);
    expect(calls("add_to_flow")).toHaveLength(2);
    expect(fake.state.outreach.flows).toHaveLength(1);
    expect(props.onCreated).toHaveBeenCalledTimes(1);
    expect((props.onCreated as ReturnType<typeof vi.fn>).mock.calls[0][0] as Flow).toMatchObject({ id: 100 });
  });

  // A second sender profile, so that a choice other than the first can be seen.
  function addProfile() {
    const first = fake.state.outreach.profiles[0];
    const second = { ...structuredClone(first), id: 2, name: "Evening desk", created_at: "2026-03-01T09:00:00Z" };
    fake.state.outreach.profiles.push(second);
  }
  const templateSelect = () => screen.getByRole("combobox", { name: "Message template" });
  const profileSelect = () => screen.getByRole("combobox", { name: "Send as" });
  const rerenderDialog = (view: ReturnType<typeof render>, props: NewFlowDialogProps) =>
    view.rerender(
      <ToastProvider>
        <NewFlowDialog {...props} />
      </ToastProvider>,
    );

  it("opened again, nothing is offered until this opening's lists arrive, then their first entries", async () => {
    install();
    addProfile();
    const { props, view } = openDialog();
    await flush();
    fireEvent.change(templateSelect(), { target: { value: "1" } });
    fireEvent.change(profileSelect(), { target: { value: "2" } });
    rerenderDialog(view, { ...props, open: false });
    const templates = fake.hold("list_templates");
    const profiles = fake.hold("list_profiles");
    rerenderDialog(view, props);
    await flush();
    // The previous opening's lists and choices are not offered while the new ones are on the way.
    for (const select of [templateSelect(), profileSelect()]) {
      expect(select).toBeDisabled();
      expect(select).toHaveDisplayValue("Loading…");
    }
    expect(screen.queryByRole("option", { name: "Quick introduction" })).toBeNull();
    expect(screen.getByRole("button", { name: "Create flow" })).toBeDisabled();
    templates.resolve(await api.listTemplates("contact_form"));
    await flush();
    expect(templateSelect()).toBeEnabled();
    expect(templateSelect()).toHaveDisplayValue("Follow-up");
    // A flow is not created with "no profile" only because the profiles have not answered yet.
    expect(screen.getByRole("button", { name: "Create flow" })).toBeDisabled();
    profiles.resolve(await api.listProfiles());
    await flush();
    expect(profileSelect()).toHaveDisplayValue("My business");
    fireEvent.click(screen.getByRole("button", { name: "Create flow" }));
    await flush();
    expect(calls("create_flow")[0].args).toMatchObject({ templateId: 2, profileId: 1 });
  });

  it("a reply that arrives after the user chose keeps the choice", async () => {
    install();
    addProfile();
    const { props, view } = openDialog({ selectedKeys: ["place-2"] });
    await flush();
    fireEvent.change(templateSelect(), { target: { value: "1" } });
    fireEvent.change(profileSelect(), { target: { value: "2" } });
    // A change of the selection reads the lists again while the dialog stays open.
    const templates = fake.hold("list_templates");
    const profiles = fake.hold("list_profiles");
    rerenderDialog(view, { ...props, selectedKeys: ["place-2", "place-3"] });
    await flush();
    templates.resolve(await api.listTemplates("contact_form"));
    profiles.resolve(await api.listProfiles());
    await flush();
    expect(templateSelect()).toHaveDisplayValue("Quick introduction");
    expect(profileSelect()).toHaveDisplayValue("Evening desk");
    fireEvent.click(screen.getByRole("button", { name: "Create flow" }));
    await flush();
    expect(calls("create_flow")[0].args).toMatchObject({ templateId: 1, profileId: 2 });
  });

  it("opened again with a failing template list, the previous opening's templates are not offered", async () => {
    install();
    const { props, view } = openDialog();
    await flush();
    rerenderDialog(view, { ...props, open: false });
    fake.fail("list_templates", "database is locked");
    rerenderDialog(view, props);
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("database is locked");
    expect(screen.queryByRole("option", { name: "Follow-up" })).toBeNull();
    expect(screen.getByRole("button", { name: "Create flow" })).toBeDisabled();
  });

  it("without templates Create flow stays disabled; a failed template list is an error toast", async () => {
    install();
    fake.fail("list_templates", "database is locked");
    openDialog();
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("database is locked");
    expect(screen.getByRole("button", { name: "Create flow" })).toBeDisabled();
  });
});
