// Journeys through an open project: a search followed live, a large lead list, the export and
// the list of a project's searches.
import { readFileSync } from "node:fs";

const fixture = (name) => JSON.parse(readFileSync(new URL(`../fake/fixtures/${name}.json`, import.meta.url), "utf8"));

function check(cond, message) {
  if (!cond) throw new Error(message);
}
const shown = (locator) => locator.waitFor({ state: "visible", timeout: 10_000 });
const gone = (locator) => locator.waitFor({ state: "hidden", timeout: 10_000 });
const exact = (page, text) => page.getByText(text, { exact: true });
const fake = (page, fn, arg) => page.evaluate(fn, arg);
const lastCall = (page, name) =>
  page.evaluate((n) => [...window.__fake.calls].reverse().find((c) => c.name === n)?.args ?? null, name);
const countCalls = (page, name) => page.evaluate((n) => window.__fake.calls.filter((c) => c.name === n).length, name);

async function waitFor(fn, message) {
  for (let i = 0; i < 100; i++) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(message);
}

const run7 = () => fixture("two-projects").state.runs[0];
const run = (over) => ({ ...run7(), ...over });

/** The two-project fixture with project 2 open, its runs replaced and `leads` generated leads. */
function scenario({ runs = [], leads = 0 } = {}) {
  const s = fixture("two-projects");
  s.state.runs = runs;
  s.state.projects[0].run_count = runs.length;
  s.state.projects[0].place_count = 0;
  if (leads) s.leads = [{ projectId: 2, count: leads, runId: 7 }];
  return s;
}

const rowKeys = (page) => page.getByTestId("lead-row").evaluateAll((rows) => rows.map((r) => r.dataset.key));
const total = (page) => page.getByTestId("lead-total").textContent();

export const projectJourneys = [
  {
    name: "a search followed live: run card, the table fills, the closing toast",
    async run({ page, open, shot }) {
      await open(scenario());
      await shown(exact(page, "Find your first leads"));
      await page.getByTestId("new-search").click();
      const dialog = page.getByRole("dialog", { name: "New search" });
      await shown(dialog);
      check(await page.getByTestId("start-search").isDisabled(), "Start search enabled with empty fields");
      await page.getByTestId("search-what").fill("dentists");
      await page.getByTestId("search-where").fill("Cape Town");
      await page.getByTestId("coverage-thorough").click();
      await page.getByRole("button", { name: "Advanced" }).click();
      await page.getByTestId("search-stop-after").fill("250");
      await shot("new-search-dialog-light.png");
      await page.getByTestId("search-where").press("Enter");
      await gone(dialog);

      const args = await lastCall(page, "start_search");
      const want = { placeType: "dentists", location: "Cape Town", grid: 3, max: 250, workers: 4, splitDepth: 3 };
      check(JSON.stringify(args.params) === JSON.stringify(want), `start_search params ${JSON.stringify(args.params)}`);
      const card = page.getByTestId("run-card");
      await shown(card.getByText("Waiting to start"));
      await shown(exact(page, "Searching… leads will appear here as they're found."));

      // The worker takes the run, searches the nine cells and stores places as it finds them.
      await fake(page, () => {
        const f = window.__fake;
        const r = f.state.runs.find((x) => x.place_type === "dentists");
        r.status = "running";
        f.emit("scrape://started", r.id);
      });
      await shown(card.getByRole("button", { name: "Stop" }));
      await fake(page, () => {
        const f = window.__fake;
        const r = f.state.runs.find((x) => x.place_type === "dentists");
        for (let c = 0; c < 9; c++)
          f.emit("scrape://cell", { run_id: r.id, center: { lat: -33.9, lng: 18.4, zoom: 14 }, depth: 0, status: "started" });
        for (let i = 0; i < 30; i++) {
          const lead = f.makeLead(i, r.id);
          f.addLeads(2, [lead]);
          f.emit("scrape://place", { run_id: r.id, project_id: 2, total: i + 1, is_new: true, name: lead.name, category: lead.category, address: lead.address });
          f.emit("scrape://progress", { run_id: r.id, stage: "search", done: i + 1, total: 250, name: lead.name });
        }
        f.emit("scrape://cell", { run_id: r.id, center: { lat: -33.9, lng: 18.4, zoom: 14 }, depth: 0, status: "done", found: 30 });
        f.emit("scrape://warning", { run_id: r.id, message: "Grid cell -33.9000,18.4000 failed: timed out: results" });
      });
      const stats = page.getByTestId("run-stats");
      await shown(stats.getByText("Places found"));
      await waitFor(async () => /30 Places found/.test(await stats.textContent()), "places not counted on the card");
      check(/30 New to project/.test(await stats.textContent()), `stats: ${await stats.textContent()}`);
      check(/1\/9 Areas searched/.test(await stats.textContent()), `cells: ${await stats.textContent()}`);
      await shown(card.getByText("Grid cell -33.9000,18.4000 failed: timed out: results"));
      // The frame's refresh (at most every 1.5 s) brings the stored leads into the table.
      await waitFor(async () => (await total(page)) === "30 leads", "table did not fill");
      await shown(page.getByTestId("lead-row").first());
      await shot("search-live-light.png");

      await fake(page, () => {
        const f = window.__fake;
        const r = f.state.runs.find((x) => x.place_type === "dentists");
        Object.assign(r, { status: "done", found: 30, new_places: 30, finished_at: "2026-03-01T12:04:00Z" });
        f.emit("scrape://done", r);
      });
      await shown(exact(page, "“dentists in Cape Town” finished: 30 found, 30 new"));
      await gone(card);
    },
  },
  {
    name: "5,000 leads: scrolled, sorted, column-filtered and bulk-marked",
    async run({ page, open, shot }) {
      await open(scenario({ runs: [run({ status: "done", found: 5000, new_places: 5000 })], leads: 5000 }));
      await waitFor(async () => (await total(page)) === "5,000 leads", "5,000 leads not loaded");
      const firstKeys = await rowKeys(page);
      // Newest first, and only the rows in view plus the overscan exist.
      check(firstKeys[0] === "place-5000", `first row ${firstKeys[0]}`);
      check(firstKeys.length > 12 && firstKeys.length < 60, `${firstKeys.length} rows in the page`);
      await shot("leads-5000-light.png");

      const table = page.getByTestId("lead-table");
      await table.evaluate((el) => (el.scrollTop = el.scrollHeight));
      await waitFor(async () => (await rowKeys(page)).includes("place-1"), "the last lead did not come into view");
      check((await rowKeys(page)).length < 60, "scrolling created rows out of view");

      // Score sorts ascending first, a second press flips it.
      await page.getByRole("columnheader", { name: /Score/ }).getByRole("button").first().click();
      await waitFor(async () => (await lastCall(page, "query_places")).filter.sort === "lead_score", "no score sort");
      check((await lastCall(page, "query_places")).filter.desc === false, "score started descending");
      await waitFor(async () => (await page.getByTestId("lead-row").first().getAttribute("data-key")) !== null, "rows");
      await table.evaluate((el) => (el.scrollTop = 0));
      await waitFor(
        async () => (await page.getByTestId("lead-row").first().locator("[role=cell]").nth(2).textContent()) === "0",
        "lowest score not first",
      );
      await page.getByRole("columnheader", { name: /Score/ }).getByRole("button").first().click();
      await waitFor(
        async () => (await page.getByTestId("lead-row").first().locator("[role=cell]").nth(2).textContent()) === "100",
        "highest score not first after the second press",
      );

      // A column filter applied with Enter, another popover left with Escape.
      const businessHeader = page.getByRole("columnheader", { name: /Business/ });
      await businessHeader.hover();
      await businessHeader.getByRole("button", { name: "Filter this column" }).click();
      const popover = page.getByTestId("column-filter");
      await shown(popover);
      await popover.getByRole("textbox", { name: "Business name" }).fill("harbour");
      await popover.getByRole("textbox", { name: "Business name" }).press("Enter");
      await gone(popover);
      await shown(exact(page, 'Business name contains "harbour"'));
      await waitFor(async () => (await total(page)) === "417 leads", `filtered total ${await total(page)}`);
      const queries = await countCalls(page, "query_places");
      const emailHeader = page.getByRole("columnheader", { name: /Email/ });
      await emailHeader.hover();
      await emailHeader.getByRole("button", { name: "Filter this column" }).click();
      await shown(popover);
      await popover.getByLabel("Email found").check();
      await shot("column-filter-light.png");
      await page.keyboard.press("Escape");
      await gone(popover);
      await new Promise((r) => setTimeout(r, 300));
      check((await countCalls(page, "query_places")) === queries, "Escape applied the popover");
      check((await page.getByText("Website check:").count()) === 0, "Escape left a chip");

      // Every shown lead marked at once.
      await page.getByRole("checkbox", { name: "Select all" }).check();
      await shown(exact(page, "417 selected"));
      await page.getByRole("toolbar", { name: "Selection" }).getByRole("button", { name: "Won" }).click();
      await waitFor(async () => (await lastCall(page, "update_places")) !== null, "update_places not sent");
      const upd = await lastCall(page, "update_places");
      check(upd.keys.length === 417 && upd.status === "won" && upd.note === null, `update_places ${upd.keys.length} ${upd.status}`);
      await waitFor(
        () => page.evaluate(() => window.__fake.state.places["2"].filter((r) => r.status === "won").length >= 417),
        "leads not marked",
      );
      await waitFor(
        async () =>
          (await page.getByTestId("lead-row").first().locator("[role=cell]").last().textContent()) === "Won",
        "table not refreshed after marking",
      );
      await shot("leads-marked-light.png");
      await page.evaluate(() => document.documentElement.classList.add("dark"));
      // Let the colour transitions finish before the picture.
      await new Promise((r) => setTimeout(r, 400));
      await shot("leads-marked-dark.png");
    },
  },
  {
    name: "under the loading cover, Tab reaches no row and Space ticks none",
    async run({ page, open }) {
      await open(scenario({ runs: [run({ status: "done" })], leads: 40 }));
      await waitFor(async () => (await total(page)) === "40 leads", "leads not loaded");
      // Where each of 60 presses of Tab from the search box lands: a row's control or elsewhere.
      const tabIntoRows = async () => {
        await page.getByLabel("Search leads").focus();
        let reached = 0;
        for (let i = 0; i < 60; i++) {
          await page.keyboard.press("Tab");
          if (await page.evaluate(() => document.activeElement?.closest("[data-testid=lead-row]") != null)) reached++;
        }
        return reached;
      };
      await fake(page, () => (window.__held = window.__fake.hold("query_places")));
      await page.getByRole("button", { name: /^Has email/ }).click();
      await shown(page.getByTestId("lead-loading"));
      check((await tabIntoRows()) === 0, "Tab reached a covered row");
      // A covered tick box can take neither the focus nor a Space.
      const tick = page.getByTestId("lead-row").first().locator("input[type=checkbox]");
      await tick.evaluate((el) => el.focus());
      await page.keyboard.press("Space");
      await new Promise((r) => setTimeout(r, 200));
      check(!(await tick.isChecked()), "Space ticked a covered lead");
      check((await page.getByRole("toolbar", { name: "Selection" }).count()) === 0, "a covered lead was selected");

      await fake(page, () => {
        const rows = window.__fake.state.places["2"].slice(0, 5);
        window.__held.resolve({ rows, total: rows.length });
      });
      await gone(page.getByTestId("lead-loading"));
      check((await tabIntoRows()) > 0, "Tab reaches no row of the list shown");
    },
  },
  {
    name: "export through the save dialog: the filter, the selection, a cancelled dialog",
    async run({ page, open }) {
      const s = scenario({ runs: [run({ status: "done" })], leads: 40 });
      s.state.savePath = "/home/user/Dentists, Cape Town.xlsx";
      await open(s);
      await waitFor(async () => (await total(page)) === "40 leads", "leads not loaded");
      await page.getByRole("button", { name: "Has email" }).click();
      await waitFor(async () => (await lastCall(page, "query_places")).filter.has_email === true, "quick filter not sent");
      const filtered = await total(page);
      await page.getByTestId("export").click();
      const n = filtered.split(" ")[0];
      await shown(exact(page, `Exported ${n} leads`));
      const dialog = await lastCall(page, "save_dialog");
      check(dialog.defaultPath === "Dentists Cape Town.xlsx", `suggested ${dialog.defaultPath}`);
      check(JSON.stringify(dialog.filters) === '[{"name":"Excel","extensions":["xlsx"]},{"name":"CSV","extensions":["csv"]}]',
        `filters ${JSON.stringify(dialog.filters)}`);
      let exp = await lastCall(page, "export_places");
      check(exp.path === "/home/user/Dentists, Cape Town.xlsx" && exp.filter.has_email === true, "export filter");

      // Selected leads are written whatever the quick filter hides.
      await page.getByTestId("lead-row").nth(0).getByRole("checkbox").check();
      await page.getByTestId("lead-row").nth(1).getByRole("checkbox").check();
      await page.getByRole("button", { name: /^All/ }).click();
      await page.getByTestId("export").click();
      await shown(exact(page, "Exported 2 leads"));
      exp = await lastCall(page, "export_places");
      check(JSON.stringify(Object.keys(exp.filter)) === '["keys","sort","desc"]', `selection filter ${JSON.stringify(exp.filter)}`);

      await fake(page, () => (window.__fake.state.savePath = null));
      const before = await countCalls(page, "export_places");
      await page.getByTestId("export").click();
      await waitFor(async () => (await countCalls(page, "save_dialog")) === 3, "dialog not asked");
      await new Promise((r) => setTimeout(r, 200));
      check((await countCalls(page, "export_places")) === before, "a cancelled dialog exported");
    },
  },
  {
    name: "the searches list: runs, failures, website checks and View leads",
    async run({ page, open, shot }) {
      const runs = [
        run({ id: 12, kind: "enrich", place_type: "Find emails", location: "", grid: 0, max: 1200, status: "done",
          found: 310, new_places: 1200, finished_at: "2026-03-01T12:30:00Z" }),
        run({ id: 11, place_type: "dental clinic", location: "Bellville", status: "failed", found: 0, new_places: 0,
          error: "browser error: the browser exited before it answered", finished_at: "2026-03-01T11:58:30Z" }),
        run({ id: 7, grid: 3, max: 500, status: "done", found: 40, new_places: 38, finished_at: "2026-03-01T12:05:00Z" }),
      ];
      await open(scenario({ runs, leads: 40 }));
      await page.getByRole("tab", { name: /Searches/ }).click();
      const rows = page.getByTestId("run-row");
      await waitFor(async () => (await rows.count()) === 3, "three runs not listed");
      await shown(exact(page, "browser error: the browser exited before it answered"));
      check(/1,200 of 1,200 websites checked/.test(await rows.nth(0).textContent()), `enrich row ${await rows.nth(0).textContent()}`);
      check(/3×3 grid · limit 500 · 7m 0s/.test(await rows.nth(2).textContent()), `search row ${await rows.nth(2).textContent()}`);
      check(await rows.nth(1).getByRole("button", { name: "View leads" }).isDisabled(), "View leads enabled with 0 found");
      await shot("searches-list-light.png");

      await rows.nth(2).getByRole("button", { name: "View leads" }).click();
      await shown(exact(page, "From: dentist in Cape Town"));
      check((await page.getByRole("tab", { name: /Leads/ }).getAttribute("aria-selected")) === "true", "not back on Leads");
      await waitFor(async () => (await lastCall(page, "query_places")).filter.run_id === 7, "run filter not sent");
      await waitFor(async () => (await total(page)) === "40 leads", "run's leads not shown");
    },
  },
];
