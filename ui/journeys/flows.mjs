// Journeys through outreach: flows and their leads, templates, sender profiles, and review and
// auto-send sessions over the fake back end's session simulator.
import { readFileSync } from "node:fs";

const fixture = (name) => JSON.parse(readFileSync(new URL(`../fake/fixtures/${name}.json`, import.meta.url), "utf8"));

function check(cond, message) {
  if (!cond) throw new Error(message);
}
const shown = (locator) => locator.waitFor({ state: "visible", timeout: 10_000 });
const gone = (locator) => locator.waitFor({ state: "hidden", timeout: 10_000 });
const exact = (page, text) => page.getByText(text, { exact: true });
const lastCall = (page, name) =>
  page.evaluate((n) => [...window.__fake.calls].reverse().find((c) => c.name === n)?.args ?? null, name);
const outreach = (page) => page.evaluate(() => window.__fake.state.outreach);

async function waitFor(fn, message) {
  for (let i = 0; i < 100; i++) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(message);
}

/** A light and a dark picture of what is shown now. */
async function both(page, shot, name) {
  await page.evaluate(() => document.documentElement.classList.remove("dark"));
  await new Promise((r) => setTimeout(r, 300));
  await shot(`${name}-light.png`);
  await page.evaluate(() => document.documentElement.classList.add("dark"));
  await new Promise((r) => setTimeout(r, 300));
  await shot(`${name}-dark.png`);
  await page.evaluate(() => document.documentElement.classList.remove("dark"));
}

const TIME = "2026-03-01T11:00:00Z";
/** Project 2 open with 12 leads; optionally one flow (id 50) over the given leads. */
function scenario({ flowLeads = null, session = {} } = {}) {
  const s = fixture("two-projects");
  s.state.runs = [];
  s.state.projects[0].run_count = 0;
  s.state.projects[0].place_count = 0;
  s.leads = [{ projectId: 2, count: 12 }];
  const seed = fixture("outreach-seed");
  s.state.outreach = { flows: [], flowLeads: [], session };
  if (flowLeads) {
    const t = seed.templates.find((x) => x.name === "Quick introduction");
    s.state.outreach.flows.push({
      id: 50,
      project_id: 2,
      kind: "contact_form",
      name: "Intro to dentists",
      template_id: t.id,
      template_name: t.name,
      profile_id: 1,
      profile_name: "My business",
      status: "active",
      created_at: TIME,
      updated_at: TIME,
    });
    for (const l of flowLeads) {
      const { key, state = "pending", reason = "" } = typeof l === "string" ? { key: l } : l;
      s.state.outreach.flowLeads.push({ flow_id: 50, place_key: key, state, message: "", url: "", reason, updated_at: TIME });
    }
  }
  return s;
}
const leadName = (page, key) => page.evaluate((k) => window.__fake.state.places["2"].find((p) => p.key === k).name, key);
const panel = (page) => page.getByRole("complementary", { name: "Outreach session" });
const stepName = (page) => page.getByTestId("step-name").textContent();

async function openFlowsTab(page) {
  await page.getByRole("tab", { name: /^Flows\s*[\d,]+$/ }).click();
}

export const flowJourneys = [
  {
    name: "flows: new flow from a selection, retry, remove, pause, None, delete",
    async run({ page, open, shot }) {
      await open(scenario());
      await shown(page.getByTestId("lead-row").first());
      await openFlowsTab(page);
      await shown(exact(page, "Reach out to your leads"));
      await both(page, shot, "flows-empty");

      await page.getByRole("tab", { name: /^Leads/ }).click();
      for (const key of ["place-2", "place-3", "place-4"])
        await page.locator(`[data-testid=lead-row][data-key="${key}"]`).getByRole("checkbox").check();
      await page.getByRole("combobox", { name: "Add to flow" }).selectOption("new");
      const dialog = page.getByRole("dialog", { name: "New flow" });
      await shown(dialog);
      check(await dialog.getByRole("radio", { name: /The 3 selected leads/ }).isChecked(), "selection not chosen");
      await dialog.getByLabel("Name").fill("Intro to dentists");
      await both(page, shot, "new-flow-dialog");
      await dialog.getByRole("button", { name: "Create flow" }).click();
      await gone(dialog);
      await shown(exact(page, "Added 3 leads"));
      await shown(page.getByTestId("flow-name").getByText("Intro to dentists"));
      await waitFor(async () => (await page.getByTestId("flow-lead").count()) === 3, "three leads in the flow");
      check((await page.getByTestId("flow-lead").getByText("To go", { exact: true }).count()) === 3, "three To go rows");

      // Auto-send fails one lead; the detail offers to retry it.
      await page.evaluate(() => {
        const l = window.__fake.state.outreach.flowLeads[0];
        Object.assign(l, { state: "failed", reason: "CAPTCHA: needs you", updated_at: "2026-03-01T11:50:00Z" });
      });
      await page.getByRole("button", { name: "Pause" }).click();
      await shown(page.getByRole("button", { name: "Resume" }));
      await shown(page.getByText(/1 lead couldn't be sent automatically/));
      check((await outreach(page)).flows[0].status === "paused", "flow not paused");
      await both(page, shot, "flow-detail");
      await page.getByRole("button", { name: "Retry all" }).click();
      await shown(exact(page, "1 failed lead back in the queue"));
      await gone(page.getByText(/couldn't be sent automatically/));
      await page.getByRole("button", { name: "Resume" }).click();
      await shown(page.getByRole("button", { name: "Pause" }));

      await page.getByTestId("flow-lead").nth(2).getByRole("button", { name: "Remove from flow" }).click();
      await waitFor(async () => (await page.getByTestId("flow-lead").count()) === 2, "lead not removed");
      check((await outreach(page)).flowLeads.length === 2, "removal not stored");

      await page.getByRole("combobox", { name: "Template" }).selectOption("");
      await waitFor(async () => (await outreach(page)).flows[0].template_id === null, "template not cleared");
      await openFlowsTab(page);
      await page.getByRole("tab", { name: "Flows", exact: true }).click();
      await shown(page.getByTestId("flow-card").getByText(/No template/));
      await both(page, shot, "flows-list");

      await page.getByTestId("flow-card").click();
      page.once("dialog", (d) => d.dismiss());
      await page.getByRole("button", { name: "Delete flow" }).click();
      check((await outreach(page)).flows.length === 1, "declined delete removed the flow");
      page.once("dialog", (d) => d.accept());
      await page.getByRole("button", { name: "Delete flow" }).click();
      await shown(exact(page, "Reach out to your leads"));
      check((await outreach(page)).flows.length === 0, "flow not deleted");
    },
  },
  {
    name: "templates and profiles: new, chips, preview, save, delete",
    async run({ page, open, shot }) {
      await open(scenario());
      await shown(page.getByTestId("lead-row").first());
      await openFlowsTab(page);
      await page.getByRole("tab", { name: "Templates" }).click();
      await shown(exact(page, "Shared by all your projects"));
      const first = await leadName(page, "place-1");
      await shown(page.getByTestId("preview-caption").getByText(`Preview for ${first}`));
      await both(page, shot, "templates");

      await page.getByRole("button", { name: "New template" }).click();
      await page.locator("#tpl-name").fill("Dentist intro");
      const msg = page.getByLabel("Message");
      await msg.fill("Hello , I build websites.");
      await msg.evaluate((el) => el.setSelectionRange(6, 6));
      await page.getByRole("button", { name: "{business}" }).click();
      await waitFor(async () => (await msg.inputValue()) === "Hello {business}, I build websites.", "chip not inserted at the caret");
      await shown(page.getByTestId("preview").getByText(`Hello ${first}, I build websites.`));
      await shown(page.getByText(/^Tip: end with a line like/));
      await page.getByRole("button", { name: "Save template" }).click();
      await shown(exact(page, "Template saved"));
      await shown(page.getByRole("navigation", { name: "Templates" }).getByText("Dentist intro"));
      page.once("dialog", (d) => d.accept());
      await page.getByRole("button", { name: "Delete" }).click();
      await gone(page.getByRole("navigation", { name: "Templates" }).getByText("Dentist intro"));

      await page.getByRole("tab", { name: "Profiles" }).click();
      await shown(page.getByLabel("Profile name"));
      check((await page.getByLabel("Profile name").inputValue()) === "My business", "My business not selected");
      check((await page.getByRole("button", { name: "Delete" }).count()) === 0, "Delete offered for the only profile");
      await page.getByRole("button", { name: "New profile" }).click();
      await page.getByLabel("Profile name").fill("Acme Signs");
      await page.getByLabel(/Your name/).fill("Ana Smith");
      await page.getByLabel(/What you offer/).fill("signs and shopfronts");
      await page.getByRole("button", { name: "Save profile" }).click();
      await shown(exact(page, "Profile saved"));
      await both(page, shot, "profiles");
      page.once("dialog", (d) => d.accept());
      await page.getByRole("button", { name: "Delete" }).click();
      await gone(page.getByRole("navigation", { name: "Profiles" }).getByText("Acme Signs"));
      await waitFor(async () => (await page.getByRole("button", { name: "Delete" }).count()) === 0, "Delete still offered");
    },
  },
  {
    name: "a review session: fields and notes, Skip, a submitted event, Previous lead, done",
    async run({ page, open, shot }) {
      const consent = { label: "I agree to the privacy policy", input: "checkbox", kind: "consent", required: true, filled: false, options: [] };
      const fields = [
        { label: "Your name", input: "text", kind: "name", required: true, filled: true, options: [] },
        { label: "Email", input: "email", kind: "email", required: true, filled: true, options: [] },
        { label: "Phone", input: "tel", kind: "phone", required: false, filled: false, options: [] },
        { label: "Budget", input: "select", kind: null, required: true, filled: false, options: ["Under R5k", "R5k to R20k", "More"] },
        { label: "Message", input: "textarea", kind: "message", required: true, filled: true, options: [] },
        consent,
      ];
      await open(
        scenario({
          flowLeads: ["place-2", "place-3", "place-4"],
          session: { leads: { "place-2": { report: { fields, captcha: true, consent_checkbox: true, url: "https://www.brightdental2.co.za/contact-us/" } } } },
        }),
      );
      await shown(page.getByTestId("lead-row").first());
      await openFlowsTab(page);
      await page.getByTestId("flow-card").click();
      await page.getByRole("button", { name: "Review each" }).click();
      await shown(panel(page));
      await shown(panel(page).getByText("2 fields need you. They're outlined in orange in the browser."));
      await shown(panel(page).getByText("There's a CAPTCHA on this form. Complete it in the browser before submitting."));
      await shown(panel(page).getByText(/Empty in this message: \{my_name\}/));
      await both(page, shot, "session-review");
      check((await stepName(page)) === (await leadName(page, "place-2")), "first lead");

      await panel(page).getByRole("button", { name: "Skip" }).click();
      await waitFor(async () => (await stepName(page)) === (await leadName(page, "place-3")), "Skip did not move on");
      await page.evaluate(() => window.__fake.emit("flow://submitted", { flow_id: 50, place_key: "place-3", name: "x" }));
      await shown(panel(page).getByText("Submitted, logged as sent."));
      await panel(page).getByRole("button", { name: "Sent: next lead" }).click();
      await waitFor(async () => (await stepName(page)) === (await leadName(page, "place-4")), "no third lead");
      await panel(page).getByRole("button", { name: "Previous lead" }).click();
      await shown(panel(page).getByText(/You went back to this lead/));
      check((await stepName(page)) === (await leadName(page, "place-3")), "previous reopened another lead");
      await both(page, shot, "session-previous");
      await panel(page).getByRole("button", { name: "I've submitted it" }).click();
      await waitFor(async () => (await stepName(page)) === (await leadName(page, "place-4")), "no lead after the revisit");
      await panel(page).getByRole("button", { name: "No contact form" }).click();
      await shown(panel(page).getByText("Every lead in this flow has been handled."));
      await both(page, shot, "session-done");
      const states = (await outreach(page)).flowLeads.map((l) => l.state).join(",");
      check(states === "skipped,sent,no_form", `flow leads ${states}`);
      await panel(page).getByRole("button", { name: "End session" }).last().click();
      await gone(panel(page));
    },
  },
  {
    name: "an auto-send session: a blocked lead fails, This run, the failed by hand, the browser closed",
    async run({ page, open, shot }) {
      await open(
        scenario({
          flowLeads: ["place-2", "place-3", "place-4"],
          session: { leads: { "place-3": { blocker: "CAPTCHA: needs you" } } },
        }),
      );
      await shown(page.getByTestId("lead-row").first());
      await openFlowsTab(page);
      await page.getByTestId("flow-card").click();
      await page.getByRole("button", { name: "Auto-send" }).click();
      await shown(panel(page).getByText("Auto-sending"));
      await shown(panel(page).getByText("Can't send this one automatically: CAPTCHA: needs you. It goes on your failed list."));
      await both(page, shot, "session-auto");
      await shown(panel(page).getByText("This run: 2 sent, 1 failed."));
      await shown(panel(page).getByRole("list", { name: "This run" }).getByText("CAPTCHA: needs you"));
      await both(page, shot, "session-auto-done");
      await panel(page).getByRole("button", { name: "Do the 1 failed by hand" }).click();
      await shown(panel(page).getByText("Failed leads"));
      await shown(panel(page).getByText("Auto-send couldn't do this one: CAPTCHA: needs you"));
      check((await lastCall(page, "start_session")).queue === "failed", "failed queue not started");
      await panel(page).getByRole("button", { name: "I've submitted it" }).click();
      await shown(panel(page).getByText("No failed leads left"));
      await page.evaluate(() => window.__fake.emit("flow://browser_closed", 50));
      await gone(panel(page));
      await shown(exact(page, "The outreach browser was closed, so the session ended. Unsent leads are still in the flow."));
      const states = (await outreach(page)).flowLeads.map((l) => l.state).join(",");
      check(states === "sent,sent,sent", `flow leads ${states}`);
    },
  },
];
