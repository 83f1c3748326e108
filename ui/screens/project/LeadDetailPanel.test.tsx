import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../blocks";
import type { OutreachEntry, PlaceRow } from "../../bridge/types";
import { installFakeBackend, type Deferred, type FakeBackend, type FakeScenario } from "../../fake/backend";
import leadDetail from "../../fake/fixtures/lead-detail.json";
import type { ProjectViewProps, SessionFlow } from "../frame/types";
import { LeadDetailPanel, type LeadDetailPanelProps } from "./LeadDetailPanel";
import { ProjectView } from "./ProjectView";
import { sizeElements } from "../../test/timers";

let fake: FakeBackend;
afterEach(() => fake?.uninstall());

// jsdom lays nothing out; the lead table needs an area to fill with rows.
sizeElements(800);

const install = () => (fake = installFakeBackend(structuredClone(leadDetail) as unknown as FakeScenario));
const stored = (key: string): PlaceRow => structuredClone(fake.state.places["2"].find((r) => r.key === key)!);
const calls = (name: string) => fake.calls.filter((c) => c.name === name).map((c) => c.args);
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

function panel(key: string, over: Partial<LeadDetailPanelProps> = {}) {
  install();
  const props: LeadDetailPanelProps = {
    projectId: 2,
    row: stored(key),
    runs: fake.state.runs,
    enriching: false,
    onClose: vi.fn(),
    onChanged: vi.fn(),
    onUpdate: vi.fn(),
    onRecheck: vi.fn(),
    ...over,
  };
  const view = render(
    <ToastProvider>
      <LeadDetailPanel {...props} />
    </ToastProvider>,
  );
  const rerender = (next: Partial<LeadDetailPanelProps>) => {
    Object.assign(props, next);
    view.rerender(
      <ToastProvider>
        <LeadDetailPanel {...props} />
      </ToastProvider>,
    );
  };
  return { props, view, rerender };
}

const section = (name: string) => screen.getByRole("region", { name });
const notes = () => screen.getByPlaceholderText("Add a note…") as HTMLTextAreaElement;

describe("what the panel shows", () => {
  it("shows every block of a fully checked lead, in order", async () => {
    panel("lead-full");
    await settle();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Harbour Family Dental");
    for (const c of ["Dentist", "Cosmetic dentist", "Orthodontist", "Dental clinic"]) screen.getByText(c, { exact: true });
    expect(screen.queryByText("Emergency dental service")).toBeNull();
    expect(screen.getByTestId("lead-rating").textContent).toBe("4.6from 1,234 Google reviews");
    screen.getByText("+27 21 555 0142");
    screen.getByRole("button", { name: "harbourdental.co.za" });
    screen.getByRole("button", { name: "Open in Google Maps" });

    const emails = section("Emails");
    screen.getByRole("button", { name: "Check website again" });
    const lines = within(emails).getAllByRole("listitem");
    expect(lines.map((l) => l.textContent)).toEqual([
      "info@harbourdental.co.za",
      "priya@harbourdental.co.zabest",
      "bookings@harbourdental.co.za",
    ]);
    within(emails).getByRole("button", { name: "Found on /contact" });

    const outreach = within(section("Outreach")).getAllByRole("listitem").map((l) => l.textContent);
    expect(outreach).toEqual([`Spring website offerSent · ${new Date("2026-02-27T14:30:00Z").toLocaleDateString()}`, "Follow-upsQueued"]);

    const people = within(section("People"));
    people.getByText("from their website · best effort");
    people.getByText("Principal dentist · priya@harbourdental.co.za");
    people.getByText("Practice manager");
    people.getByRole("button", { name: "Copy Lee Daniels" });

    const phones = within(section("Phones & socials"));
    phones.getByRole("button", { name: "+27 (82) 555-0199" });
    expect(phones.getAllByText("Also")).toHaveLength(2);
    phones.getByRole("button", { name: "Copy 021 555 0143" });

    const health = within(section("Website health"));
    health.getByText("63");
    health.getByText("Good lead: website has clear problems");
    expect(health.getAllByRole("listitem").map((l) => l.textContent)).toEqual([
      "• Not mobile-friendly",
      "• HTTPS not enforced",
      "• Copyright © 2019",
    ]);
    expect(screen.getByTestId("health-facts").textContent).toBe(
      "Built withWordPressMobile-friendly NoSecurityHTTPS not enforcedCopyright© 2019Load time2.3sContact form Yes",
    );

    expect(within(section("Marketing")).getAllByRole("listitem").map((l) => [l.textContent, l.dataset.on])).toEqual([
      ["Google Analytics", "true"],
      ["Facebook / Instagram ads· Meta Pixel installed", "true"],
      ["Google Ads", "false"],
      ["Online booking· Calendly", "true"],
      ["Live chat· Tawk.to", "true"],
    ]);

    expect(within(section("Status")).getByRole("button", { pressed: true }).textContent).toBe("New");
    expect(notes().value).toBe("Called once, ask for Priya.");
    expect([...section("Reviews").querySelectorAll("p.selectable")].map((p) => p.textContent)).toEqual([
      "Dr Naidoo was gentle and explained every step. Best dentist in town.",
      "Booked online, seen on time, friendly front desk.",
    ]);
    screen.getByText("First found by “dentist in Cape Town”");

    const order = screen.getAllByRole("region").map((r) => r.getAttribute("aria-label"));
    expect(order).toEqual([
      "Emails",
      "Outreach",
      "People",
      "Phones & socials",
      "Website health",
      "Marketing",
      "Status",
      "Notes",
      "Reviews",
    ]);
  });

  it("shows a lead without a website by its warning and its score of 100", async () => {
    panel("lead-nosite");
    await settle();
    screen.getByText("No website listed");
    expect(screen.getByTestId("lead-rating").textContent).toBe("4.0from 0 Google reviews");
    expect(screen.getByText("+27 21 555 0200")).toBeTruthy();
    const regions = screen.getAllByRole("region").map((r) => r.getAttribute("aria-label"));
    expect(regions).toEqual(["Outreach", "Website health", "Status", "Notes"]);
    const health = within(section("Website health"));
    health.getByText("100");
    health.getByText("Strong lead: needs a new website");
    health.getByText("• No website");
    expect(screen.queryByTestId("health-facts")).toBeNull();
    screen.getByText("Not in any flow yet.");
    expect(within(section("Status")).getByRole("button", { pressed: true }).textContent).toBe("Contacted");
  });

  it.each([
    ["lead-blocked", false, "This website blocks automated checks. Try opening it yourself.", "Check website again"],
    ["lead-unreachable", false, "The website didn't respond.", "Check website again"],
    ["lead-unchecked", false, "Not checked yet.", "Check website now"],
    ["lead-unchecked", true, "Looking for emails…", "Check website now"],
  ])("%s while enriching is %s says %j", async (key, enriching, text, button) => {
    const { props } = panel(key, { enriching });
    await settle();
    within(section("Emails")).getByText(text);
    const recheck = screen.getByRole("button", { name: button });
    expect(recheck.getAttribute("title")).toBe("Look for emails on this website again");
    expect((recheck as HTMLButtonElement).disabled).toBe(enriching);
    fireEvent.click(recheck);
    expect(props.onRecheck).toHaveBeenCalledTimes(enriching ? 0 : 1);
    if (!enriching) expect(props.onRecheck).toHaveBeenCalledWith(key);
    expect(screen.queryByRole("region", { name: "Marketing" })).toBeNull();
  });

  it("leaves out a load time the back end could not measure", async () => {
    panel("lead-noload");
    await settle();
    expect(screen.getByTestId("health-facts").textContent).toBe("Mobile-friendly YesSecuritySecure (HTTPS)Contact form No");
    within(section("Website health")).getByText("Website looks modern");
    expect(within(section("Website health")).queryAllByRole("listitem")).toHaveLength(0);
    within(section("Emails")).getByRole("button", { name: "Found on the homepage" });
  });
});

describe("the note", () => {
  it("is sent on leaving the field only when it differs, an emptied note as the empty text", async () => {
    const { props } = panel("lead-full");
    const field = notes();
    fireEvent.focus(field);
    fireEvent.blur(field);
    expect(props.onUpdate).not.toHaveBeenCalled();

    fireEvent.change(field, { target: { value: "Call back Tuesday" } });
    expect(props.onUpdate).not.toHaveBeenCalled();
    fireEvent.blur(field);
    expect(props.onUpdate).toHaveBeenLastCalledWith("lead-full", null, "Call back Tuesday");

    // The save failed (the stored note did not change): the next blur sends it again.
    fireEvent.blur(field);
    expect(props.onUpdate).toHaveBeenCalledTimes(2);
    expect(field.value).toBe("Call back Tuesday");

    fireEvent.change(field, { target: { value: "" } });
    fireEvent.blur(field);
    expect(props.onUpdate).toHaveBeenLastCalledWith("lead-full", null, "");
  });

  it("survives refreshes of the same lead and note, and gives way to a new stored note or lead", async () => {
    const { rerender } = panel("lead-full");
    fireEvent.change(notes(), { target: { value: "half a thought" } });

    rerender({ row: { ...stored("lead-full"), updated_at: "2026-03-01T13:00:00Z", lead_score: 70 } });
    expect(notes().value).toBe("half a thought");

    rerender({ row: { ...stored("lead-full"), note: "Saved elsewhere" } });
    expect(notes().value).toBe("Saved elsewhere");

    fireEvent.change(notes(), { target: { value: "again" } });
    const panelElement = screen.getByTestId("lead-panel");
    rerender({ row: stored("lead-nosite") });
    expect(notes().value).toBe("");
    expect(screen.getByTestId("lead-panel")).toBe(panelElement);
  });

  it("is saved before the panel closes when the close button is pressed while typing", async () => {
    const order: string[] = [];
    const { props } = panel("lead-full", {
      onUpdate: vi.fn(() => void order.push("update")),
      onClose: vi.fn(() => void order.push("close")),
    });
    notes().focus();
    fireEvent.change(notes(), { target: { value: "Last words" } });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(order).toEqual(["update", "close"]);
    expect(props.onUpdate).toHaveBeenCalledWith("lead-full", null, "Last words");

    // Without the focus in the field, closing sends nothing.
    order.length = 0;
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(order).toEqual(["close"]);
  });
});

describe("the outreach block", () => {
  const entry = (flow_name: string, state: OutreachEntry["state"]): OutreachEntry => ({
    flow_id: flow_name.length,
    flow_name,
    kind: "contact_form",
    state,
    message: "",
    url: "",
    updated_at: "2026-02-27T14:30:00Z",
  });
  const flowNames = () =>
    screen.queryAllByTestId("outreach-entries").flatMap((l) => within(l).getAllByRole("listitem").map((li) => li.firstChild!.textContent));

  it("keeps the newest history when two replies come back out of order", async () => {
    install();
    const row = stored("lead-full");
    const older = fake.hold("place_outreach");
    const newer = fake.hold("place_outreach");
    const props: LeadDetailPanelProps = {
      projectId: 2,
      row,
      runs: [],
      enriching: false,
      onClose: vi.fn(),
      onChanged: vi.fn(),
      onUpdate: vi.fn(),
      onRecheck: vi.fn(),
    };
    const view = render(
      <ToastProvider>
        <LeadDetailPanel {...props} />
      </ToastProvider>,
    );
    await older.arrived;
    view.rerender(
      <ToastProvider>
        <LeadDetailPanel {...props} row={{ ...row, updated_at: "2026-03-01T13:00:00Z" }} />
      </ToastProvider>,
    );
    await newer.arrived;
    expect(calls("place_outreach")).toEqual([
      { projectId: 2, key: "lead-full" },
      { projectId: 2, key: "lead-full" },
    ]);
    newer.resolve([entry("Newest flow", "sent")]);
    await settle();
    older.resolve([entry("Stale flow", "pending")]);
    await settle();
    expect(flowNames()).toEqual(["Newest flow"]);

    // A failed reading keeps what is shown, without a message.
    fake.fail("place_outreach", "database error: locked");
    view.rerender(
      <ToastProvider>
        <LeadDetailPanel {...props} row={{ ...row, updated_at: "2026-03-01T14:00:00Z" }} />
      </ToastProvider>,
    );
    await settle();
    expect(calls("place_outreach")).toHaveLength(3);
    expect(flowNames()).toEqual(["Newest flow"]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  // The first lead has a history ("Spring website offer", sent); the second lead's is on the way or failed.
  it.each([
    ["on the way", () => undefined, "Reading the history…"],
    ["failed", (d: Deferred) => d.reject("database error: locked"), "The history could not be read: database error: locked"],
  ])("another lead with its history %s never shows the previous lead's", async (_n, answer, text) => {
    const { props, rerender } = panel("lead-full");
    await settle();
    expect(flowNames()).toEqual(["Spring website offer", "Follow-ups"]);
    const read = fake.hold("place_outreach");
    rerender({ row: stored("lead-nosite") });
    expect(await read.arrived).toEqual({ projectId: 2, key: "lead-nosite" });
    answer(read);
    await settle();
    expect(flowNames()).toEqual([]);
    expect(within(section("Outreach")).getByText(text)).toBeInTheDocument();
    expect(screen.queryByText("Not in any flow yet.")).toBeNull();
    // The status buttons below act on the lead the panel names.
    fireEvent.click(within(screen.getByRole("group", { name: "Status" })).getByRole("button", { name: "Won" }));
    expect(props.onUpdate).toHaveBeenCalledWith("lead-nosite", "won", null);
    // Back on the first lead: its own history, read again.
    rerender({ row: stored("lead-full") });
    await settle();
    expect(flowNames()).toEqual(["Spring website offer", "Follow-ups"]);
  });

  it("stores the do-not-contact mark and asks for a refresh; a failure only shows the error", async () => {
    const { props } = panel("lead-full");
    const tick = screen.getByRole("checkbox", { name: "Do not contact" }) as HTMLInputElement;
    expect(tick.checked).toBe(false);
    fireEvent.click(tick);
    await settle();
    expect(calls("set_do_not_contact")).toEqual([{ projectId: 2, keys: ["lead-full"], on: true }]);
    expect(props.onChanged).toHaveBeenCalledTimes(1);
    // The tick follows the stored record, which only the refresh brings.
    expect(tick.checked).toBe(false);

    fake.fail("set_do_not_contact", "database error: disk I/O error");
    fireEvent.click(tick);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("database error: disk I/O error");
    expect(props.onChanged).toHaveBeenCalledTimes(1);
    expect(tick.checked).toBe(false);
  });
});

describe("copying and opening", () => {
  const ops = (name: string) => fake.calls.filter((c) => c.kind === "op" && c.name === name).map((c) => c.args);

  it.each([
    ["Copy priya@harbourdental.co.za", "priya@harbourdental.co.za"],
    ["Copy Dr Priya Naidoo", "Dr Priya Naidoo <priya@harbourdental.co.za>"],
    ["Copy Sam Jacobs", "Sam Jacobs"],
    ["Copy +27 82 555 0100", "+27 82 555 0100"],
  ])("%s writes %j through the shell and confirms", async (button, text) => {
    panel("lead-full");
    fireEvent.click(screen.getByRole("button", { name: button }));
    await screen.findByText("Copied");
    expect(ops("clipboard_write")).toEqual([{ text }]);
  });

  it("copies the contact lines as shown, the full website, and says nothing when the write fails", async () => {
    panel("lead-full");
    const copies = screen.getAllByRole("button", { name: "Copy" });
    expect(copies).toHaveLength(3);
    for (const b of copies) fireEvent.click(b);
    await settle();
    expect(ops("clipboard_write").map((a) => a.text)).toEqual([
      "12 Bree St, Cape Town, 8001",
      "+27 21 555 0142",
      "https://www.harbourdental.co.za/",
    ]);
    expect(screen.getAllByText("Copied")).toHaveLength(3);

    fake.fail("op:clipboard_write", "clipboard unavailable");
    fireEvent.click(copies[0]);
    await settle();
    expect(screen.getAllByText("Copied")).toHaveLength(3);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("opens the website, the map, mail and chat links through the shell", async () => {
    panel("lead-full");
    for (const name of ["harbourdental.co.za", "Open in Google Maps", "bookings@harbourdental.co.za", "Found on /contact", "+27 (82) 555-0199"])
      fireEvent.click(screen.getByRole("button", { name }));
    await settle();
    expect(ops("open_url").map((a) => a.url)).toEqual([
      "https://www.harbourdental.co.za/",
      "https://www.google.com/maps/place/?q=place_id:lead-full",
      "mailto:bookings@harbourdental.co.za",
      "https://www.harbourdental.co.za/contact/?from=footer#form",
      "https://wa.me/27825550199",
    ]);
  });

  it("shows markup in a lead as characters and opens none of its unsafe links", async () => {
    const { view } = panel("lead-markup");
    await settle();
    screen.getByText("<img src=x onerror=alert(1)> Dental");
    screen.getByText("<script>alert(3)</script> great <i>service</i>");
    screen.getByText("<b>1</b> Main Rd");
    expect(view.container.querySelector("img, script, b, i")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Open in Google Maps" }));
    fireEvent.click(screen.getByRole("button", { name: /^Found on / }));
    await settle();
    expect(ops("open_url")).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each(["javascript://smile.example/%0Aalert(1)", "vbscript://smile.example/x", "smile.example"])(
    "a website stored as %j is shown by its host but opens nothing",
    async (website) => {
      const row = { ...(leadDetail.state.places["2"].find((r) => r.key === "lead-markup") as unknown as PlaceRow), website };
      panel("lead-markup", { row });
      fireEvent.click(screen.getByRole("button", { name: "smile.example" }));
      await settle();
      expect(ops("open_url")).toEqual([]);
    },
  );
});

describe("in the project view", () => {
  function viewProps(over: Partial<ProjectViewProps> = {}): ProjectViewProps {
    return {
      project: fake.state.projects[0],
      runs: fake.state.runs,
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

  async function project(over: Partial<ProjectViewProps> = {}) {
    install();
    const props = viewProps(over);
    const view = render(
      <ToastProvider>
        <ProjectView {...props} />
      </ToastProvider>,
    );
    await screen.findAllByTestId("lead-row");
    const rerender = (next: Partial<ProjectViewProps>) =>
      view.rerender(
        <ToastProvider>
          <ProjectView {...props} {...next} />
        </ToastProvider>,
      );
    return { props, rerender };
  }

  const row = (key: string) => screen.getAllByTestId("lead-row").find((r) => r.dataset.key === key)!;
  const shownPanel = () => screen.queryByTestId("lead-panel");
  const panelName = () => within(shownPanel()!).getByRole("heading", { level: 2 }).textContent;

  it("shows the open lead on the Leads tab while its row is loaded, one panel from lead to lead", async () => {
    await project();
    expect(shownPanel()).toBeNull();
    fireEvent.click(row("lead-full"));
    await waitFor(() => expect(shownPanel()).not.toBeNull());
    const first = shownPanel();
    fireEvent.click(row("lead-nosite"));
    await waitFor(() => expect(panelName()).toBe("Kloof Street Smiles"));
    expect(shownPanel()).toBe(first);

    fireEvent.click(screen.getByRole("tab", { name: /Searches/ }));
    expect(shownPanel()).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: /Leads/ }));
    await waitFor(() => expect(panelName()).toBe("Kloof Street Smiles"));

    // Filtered out: hidden, key kept; the filter cleared: back.
    fireEvent.click(screen.getByRole("button", { name: /^Has website/ }));
    await waitFor(() => expect(shownPanel()).toBeNull());
    fireEvent.click(screen.getByRole("button", { name: /^All/ }));
    await waitFor(() => expect(panelName()).toBe("Kloof Street Smiles"));

    fireEvent.click(within(shownPanel()!).getByRole("button", { name: "Close" }));
    expect(shownPanel()).toBeNull();
  });

  it("gives way to a session of this project, not to one of another project", async () => {
    const session = (project_id: number): SessionFlow => ({
      ...fake.state.outreach.flows[0],
      project_id,
      stats: { total: 1, pending: 1, sent: 0, skipped: 0, no_form: 0, failed: 0 },
      session_mode: "review",
      session_queue: "pending",
      session_started: 1,
    });
    const { rerender } = await project();
    fireEvent.click(row("lead-full"));
    await waitFor(() => expect(shownPanel()).not.toBeNull());
    rerender({ sessionFlow: session(1) });
    expect(shownPanel()).not.toBeNull();
    rerender({ sessionFlow: session(2) });
    expect(shownPanel()).toBeNull();
    rerender({ sessionFlow: null });
    expect(shownPanel()).not.toBeNull();
  });

  it("stores a status press for the one lead, also the current status, and reads the leads again", async () => {
    await project();
    fireEvent.click(row("lead-unreachable"));
    await waitFor(() => expect(shownPanel()).not.toBeNull());
    const status = within(screen.getByRole("group", { name: "Status" }));
    for (const label of ["Won", "Ignored"]) {
      const before = calls("query_places").length;
      fireEvent.click(status.getByRole("button", { name: label }));
      await waitFor(() => expect(calls("query_places").length).toBe(before + 1));
    }
    expect(calls("update_places")).toEqual([
      { projectId: 2, keys: ["lead-unreachable"], status: "won", note: null },
      { projectId: 2, keys: ["lead-unreachable"], status: "ignored", note: null },
    ]);
    await waitFor(() => expect(status.getByRole("button", { pressed: true }).textContent).toBe("Ignored"));

    fake.fail("update_places", "invalid value: status won");
    fireEvent.click(status.getByRole("button", { name: "Won" }));
    expect((await screen.findByRole("alert")).textContent).toBe("invalid value: status won");
    expect(status.getByRole("button", { pressed: true }).textContent).toBe("Ignored");
  });

  it("saves the note to the lead being edited when another row is pressed", async () => {
    const user = userEvent.setup();
    await project();
    await user.click(row("lead-full"));
    await user.click(screen.getByPlaceholderText("Add a note…"));
    await user.keyboard(" Prefers mornings.");
    await user.click(row("lead-blocked"));
    await waitFor(() => expect(panelName()).toBe("Atlas Dentistry"));
    expect(calls("update_places")).toEqual([
      { projectId: 2, keys: ["lead-full"], status: null, note: "Called once, ask for Priya. Prefers mornings." },
    ]);
    expect(notes().value).toBe("");
    expect(fake.state.places["2"].find((r) => r.key === "lead-full")!.note).toBe("Called once, ask for Priya. Prefers mornings.");
  });

  it("re-checks one lead's website with force, whatever was checked before", async () => {
    const { props } = await project();
    fireEvent.click(row("lead-blocked"));
    await waitFor(() => expect(shownPanel()).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Check website again" }));
    await screen.findByText("Checking 1 websites");
    expect(calls("check_websites")).toEqual([{ projectId: 2, keys: ["lead-blocked"], force: true }]);
    expect(props.onRunsChanged).toHaveBeenCalledTimes(1);

    fake.reply("check_websites", null);
    fireEvent.click(screen.getByRole("button", { name: "Check website again" }));
    await screen.findByText("None of the selected leads has a website to check.");

    fake.fail("check_websites", "database error: busy");
    fireEvent.click(screen.getByRole("button", { name: "Check website again" }));
    expect((await screen.findByRole("alert")).textContent).toBe("database error: busy");
    expect(props.onRunsChanged).toHaveBeenCalledTimes(1);
  });

  it("shows a run's check as busy: the button disabled and the spinner text", async () => {
    const { rerender } = await project();
    fireEvent.click(row("lead-unchecked"));
    await waitFor(() => expect(shownPanel()).not.toBeNull());
    const enrich = { ...fake.state.runs[0], id: 8, kind: "enrich" as const, status: "queued" as const, place_type: "Find emails" };
    rerender({ runs: [enrich, ...fake.state.runs] });
    expect((screen.getByRole("button", { name: "Check website now" }) as HTMLButtonElement).disabled).toBe(true);
    screen.getByText("Looking for emails…");
  });
});
