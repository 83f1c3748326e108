// The lead detail panel in the browser: a fully checked lead and one without a website, the
// status, the note, do-not-contact, a copy, and a website re-check waiting in the queue.
import { readFileSync } from "node:fs";

const fixture = (name) => JSON.parse(readFileSync(new URL(`../fake/fixtures/${name}.json`, import.meta.url), "utf8"));

function check(cond, message) {
  if (!cond) throw new Error(message);
}
const shown = (locator) => locator.waitFor({ state: "visible", timeout: 10_000 });
const exact = (page, text) => page.getByText(text, { exact: true });
const lastCall = (page, name) =>
  page.evaluate((n) => [...window.__fake.calls].reverse().find((c) => c.name === n)?.args ?? null, name);
const storedLead = (page, key) => page.evaluate((k) => window.__fake.state.places["2"].find((r) => r.key === k), key);

async function waitFor(fn, message) {
  for (let i = 0; i < 100; i++) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(message);
}

// The status buttons' colours move with a short transition; pictures wait for its end.
const settleColours = () => new Promise((r) => setTimeout(r, 400));
const leadRow = (page, key) => page.locator(`[data-testid=lead-row][data-key="${key}"]`);
const panel = (page) => page.getByTestId("lead-panel");

/** A picture of the whole panel: the window made tall enough that its body does not scroll. */
async function panelShot(page, shot, name) {
  const hidden = await panel(page).evaluate((el) => {
    const body = el.lastElementChild;
    return body.scrollHeight - body.clientHeight;
  });
  await page.setViewportSize({ width: 1280, height: 800 + Math.max(0, hidden) + 40 });
  // Let the slide-in and colour transitions finish.
  await settleColours();
  await shot(name);
  await page.setViewportSize({ width: 1280, height: 800 });
}

export const leadJourneys = [
  {
    name: "lead detail panel: sections, status, note, do not contact, copy, re-check",
    async run({ page, open, shot }) {
      // The one-time notice of new features has been seen: it would cover the panel's foot.
      await page.addInitScript(() => localStorage.setItem("cv_whats_new_v3", "1"));
      await open(fixture("lead-detail"));
      await shown(leadRow(page, "lead-full"));
      await leadRow(page, "lead-full").click();
      const p = panel(page);
      await shown(p.getByRole("heading", { name: "Harbour Family Dental" }));
      await shown(p.getByText("Spring website offer"));
      await shown(p.getByText("Good lead: website has clear problems"));
      await shown(p.getByText("Found on /contact"));
      await panelShot(page, shot, "lead-panel-light.png");

      // Status, then a note saved by leaving the field.
      await p.getByRole("group", { name: "Status" }).getByRole("button", { name: "Won" }).click();
      await waitFor(async () => (await storedLead(page, "lead-full")).status === "won", "status not stored");
      await waitFor(
        async () => (await p.getByRole("button", { name: "Won" }).getAttribute("aria-pressed")) === "true",
        "Won not shown as the status",
      );
      const note = p.getByPlaceholder("Add a note…");
      await note.fill("Prefers a call in the morning.");
      check((await lastCall(page, "update_places")).note === null, "the note was sent while typing");
      await p.getByRole("heading", { name: "Harbour Family Dental" }).click();
      await waitFor(
        async () => (await storedLead(page, "lead-full")).note === "Prefers a call in the morning.",
        "note not stored on leaving the field",
      );
      const upd = await lastCall(page, "update_places");
      check(JSON.stringify(upd) === '{"projectId":2,"keys":["lead-full"],"status":null,"note":"Prefers a call in the morning."}',
        `update_places ${JSON.stringify(upd)}`);

      // Do not contact: stored, and ticked once the refresh brings the record back.
      const tick = p.getByRole("checkbox", { name: "Do not contact" });
      await tick.check();
      await waitFor(async () => (await storedLead(page, "lead-full")).do_not_contact === true, "do not contact not stored");
      await waitFor(() => tick.isChecked(), "tick not shown after the refresh");

      // Copy the address from its line.
      const address = p.getByText("12 Bree St, Cape Town, 8001");
      await address.hover();
      await address.locator("..").getByRole("button", { name: "Copy" }).click();
      await shown(exact(page, "Copied"));
      const copied = await page.evaluate(() =>
        window.__fake.calls.filter((c) => c.kind === "op" && c.name === "clipboard_write").map((c) => c.args.text),
      );
      check(JSON.stringify(copied) === '["12 Bree St, Cape Town, 8001"]', `clipboard ${JSON.stringify(copied)}`);

      // The dark theme, once the toast has gone from the panel's foot.
      await exact(page, "Copied").waitFor({ state: "hidden", timeout: 10_000 });
      await page.evaluate(() => document.documentElement.classList.add("dark"));
      await panelShot(page, shot, "lead-panel-dark.png");
      await page.evaluate(() => document.documentElement.classList.remove("dark"));

      // A lead without a website: the same panel, the warning, the score of 100.
      await leadRow(page, "lead-nosite").click();
      await shown(p.getByRole("heading", { name: "Kloof Street Smiles" }));
      await shown(p.getByText("No website listed"));
      await shown(p.getByText("Strong lead: needs a new website"));
      check((await p.getByRole("region", { name: "Emails" }).count()) === 0, "e-mail block without a website");
      await settleColours();
      await shot("lead-panel-no-website-light.png");

      // An unchecked lead: the check is queued, and waits with the spinner.
      await leadRow(page, "lead-unchecked").click();
      await shown(p.getByText("Not checked yet."));
      await p.getByRole("button", { name: "Check website now" }).click();
      await shown(exact(page, "Checking 1 websites"));
      const chk = await lastCall(page, "check_websites");
      check(JSON.stringify(chk) === '{"projectId":2,"keys":["lead-unchecked"],"force":true}', `check_websites ${JSON.stringify(chk)}`);
      await shown(p.getByText("Looking for emails…"));
      check(await p.getByRole("button", { name: "Check website now" }).isDisabled(), "re-check enabled while the check waits");
      await settleColours();
      await shot("lead-panel-checking-light.png");
    },
  },
];
