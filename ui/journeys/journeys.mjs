import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const fixture = (name) => JSON.parse(readFileSync(new URL(`../fake/fixtures/${name}.json`, import.meta.url), "utf8"));
const firstStart = () => fixture("first-start");
const twoProjects = () => fixture("two-projects");

function check(cond, message) {
  if (!cond) throw new Error(message);
}
const shown = (locator) => locator.waitFor({ state: "visible", timeout: 10_000 });
const gone = (locator) => locator.waitFor({ state: "hidden", timeout: 10_000 });
const exact = (page, text) => page.getByText(text, { exact: true });
const sidebar = (page) => page.getByRole("complementary");
const row = (page, name) => sidebar(page).getByRole("button", { name: new RegExp(name) });
const calls = (page) => page.evaluate(() => window.__fake.names());
const isDark = (page) => page.evaluate(() => document.documentElement.classList.contains("dark"));
const bodyBg = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

async function waitFor(fn, message) {
  for (let i = 0; i < 100; i++) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(message);
}

export const journeys = [
  {
    name: "the build is one page, one module script, one style sheet and the logo",
    async run({ dist }) {
      const top = readdirSync(dist).sort();
      check(top.join() === "assets,index.html", `dist holds ${top}`);
      const assets = readdirSync(join(dist, "assets")).sort();
      const want = [/^index-[\w-]{8}\.css$/, /^index-[\w-]{8}\.js$/, /^logo-[\w-]{8}\.png$/];
      check(assets.length === 3 && want.every((re) => assets.some((a) => re.test(a))), `assets: ${assets}`);
      const html = readFileSync(join(dist, "index.html"), "utf8");
      const scripts = [...html.matchAll(/<script\b[^>]*>/g)].map((m) => m[0]);
      check(scripts.length === 1 && /type="module"/.test(scripts[0]) && /src="\/assets\/index-/.test(scripts[0]),
        `scripts: ${scripts}`);
      check(!/<style\b|style=/.test(html), "the page has inline style");
      check(/<html lang="en">/.test(html) && /<div id="root"><\/div>/.test(html), "page skeleton differs");
      const png = readFileSync(join(dist, "assets", assets.find((a) => a.endsWith(".png"))));
      check(png.readUInt32BE(16) === 256 && png.readUInt32BE(20) === 256 && png[25] === 6, "logo is not 256x256 RGBA");
    },
  },
  {
    name: "first start: welcome screen, browser download, create a project",
    async run({ page, open, shot }) {
      await open(firstStart());
      await shown(exact(page, "Welcome to Corvantis"));
      await shown(exact(page, "No projects yet."));
      await shown(exact(page, "No browser found"));
      await shot("welcome-light.png");

      await page.getByRole("button", { name: "Download" }).click();
      await shown(exact(page, "Chromium (downloaded by Corvantis)"));
      await shown(exact(page, "Chromium installed"));

      check(await page.getByRole("button", { name: "Create" }).isDisabled(), "Create is enabled with no name");
      await page.getByPlaceholder("Project name").fill("  Dentists, Cape Town ");
      await page.getByPlaceholder("Project name").press("Enter");
      await shown(row(page, "Dentists, Cape Town"));
      await gone(exact(page, "Welcome to Corvantis"));
      check((await row(page, "Dentists").getAttribute("aria-current")) === "true", "new project is not open");
      const names = await calls(page);
      check(names.includes("create_project") && names.includes("save_settings"), `calls: ${names}`);
      const last = await page.evaluate(() => window.__fake.state.settings.last_project);
      check(last === 100, `last_project saved as ${last}`);
    },
  },
  {
    name: "switching projects; the last project opens again after a reload",
    async run({ page, open }) {
      await open({ ...twoProjects(), persist: true });
      await shown(row(page, "Dentists"));
      check((await row(page, "Dentists").getAttribute("aria-current")) === "true", "last project not opened");
      await row(page, "Plumbers").click();
      await waitFor(async () => (await row(page, "Plumbers").getAttribute("aria-current")) === "true", "switch failed");
      check((await row(page, "Dentists").getAttribute("aria-current")) === null, "two rows highlighted");
      await waitFor(
        () => page.evaluate(() => window.__fake.state.settings.last_project === 1),
        "last_project not saved",
      );
      await page.reload();
      await shown(row(page, "Plumbers"));
      await waitFor(async () => (await row(page, "Plumbers").getAttribute("aria-current")) === "true", "not reopened");
    },
  },
  {
    name: "a run's events update the sidebar and end with a toast",
    async run({ page, open, shot }) {
      await open(twoProjects());
      await shown(row(page, "Dentists").getByLabel("Running"));
      await page.evaluate(() => {
        const f = window.__fake;
        f.state.projects.find((p) => p.id === 2).place_count = 1300;
        for (let i = 0; i < 50; i++)
          f.emit("scrape://place", {
            run_id: 7, project_id: 2, total: 41 + i, is_new: true,
            name: `Smile Studio ${i}`, category: "Dentist", address: "Main Rd",
          });
      });
      await shown(row(page, "Dentists").getByText("1,300", { exact: true }));
      const lists = (await calls(page)).filter((n) => n === "list_projects").length;
      check(lists === 2, `the burst caused ${lists - 1} project reloads`);
      await shot("frame-light.png");

      await page.evaluate(() => {
        const f = window.__fake;
        const run = f.state.runs.find((r) => r.id === 7);
        Object.assign(run, { status: "done", found: 90, new_places: 88, finished_at: "2026-03-01T12:05:00Z" });
        f.emit("scrape://done", run);
      });
      await shown(exact(page, "“dentist in Cape Town” finished: 90 found, 88 new"));
      await gone(row(page, "Dentists").getByLabel("Running"));
    },
  },
  {
    name: "settings are saved and read back after a reload",
    async run({ page, open, shot }) {
      await open({ ...twoProjects(), persist: true });
      await sidebar(page).getByRole("button", { name: "Settings" }).click();
      await shown(page.getByRole("heading", { name: "Settings" }));
      await shown(exact(page, "/home/user/.local/share/app.corvantis.desktop"));
      await shown(exact(page, "Corvantis 0.9.0"));
      await shot("settings-light.png");

      await page.getByLabel("Messages per day").fill("40");
      await page.getByLabel("Seconds between messages").fill("2.5");
      await page.getByLabel("Messages per day").focus();
      await page.getByRole("button", { name: "Dark" }).click();
      await waitFor(() => isDark(page), "dark theme not applied");
      await waitFor(
        () => page.evaluate(() => window.__fake.state.settings.theme === "dark"),
        "theme not saved",
      );
      await page.getByLabel("Parallel tabs").fill("6");
      await shown(exact(page, "6 parallel tabs"));
      await page.getByRole("heading", { name: "Settings" }).scrollIntoViewIfNeeded();
      await shot("settings-dark.png");

      await page.reload();
      await sidebar(page).getByRole("button", { name: "Settings" }).click();
      await shown(exact(page, "6 parallel tabs"));
      check(await isDark(page), "dark theme lost after reload");
      const values = [
        await page.getByLabel("Messages per day").inputValue(),
        await page.getByLabel("Seconds between messages").inputValue(),
      ];
      check(values.join() === "40,3", `limits read back as ${values}`);
      check((await page.getByRole("button", { name: "Dark" }).getAttribute("aria-pressed")) === "true", "Dark not shown as chosen");
      const errors = await page.getByRole("alert").count();
      check(errors === 0, "a settings save failed");
    },
  },
  {
    name: "dark theme recolours the frame and the welcome screen",
    async run({ page, open, shot }) {
      const s = twoProjects();
      s.state.settings.theme = "dark";
      await open(s);
      await shown(row(page, "Dentists"));
      check(await isDark(page), "root element has no dark class");
      check((await bodyBg(page)) === "rgb(11, 13, 18)", `dark body ground ${await bodyBg(page)}`);
      await shot("frame-dark.png");

      const w = firstStart();
      w.state.settings.theme = "dark";
      await open(w);
      await shown(exact(page, "Welcome to Corvantis"));
      await shot("welcome-dark.png");

      await sidebar(page).getByRole("button", { name: "Settings" }).click();
      await page.getByRole("button", { name: "Light" }).click();
      await waitFor(async () => !(await isDark(page)), "light theme not applied");
      check((await bodyBg(page)) === "rgb(246, 247, 249)", `light body ground ${await bodyBg(page)}`);
    },
  },
  {
    name: "an update found 5 s after start shows the banner until Later",
    async run({ page, open, shot }) {
      const s = twoProjects();
      s.state.update = { version: "1.0.0", current_version: "0.9.0", notes: "Faster searches.\nNew export." };
      await open(s, { clock: true });
      await shown(row(page, "Dentists"));
      check((await page.getByRole("region", { name: "Update" }).count()) === 0, "banner before the first check");
      await page.clock.runFor(5000);
      await shown(exact(page, "Corvantis 1.0.0 is available"));
      await shot("update-banner-light.png");
      await page.getByRole("region", { name: "Update" }).getByRole("button", { name: "Later" }).last().click();
      await gone(page.getByRole("region", { name: "Update" }));
    },
  },
];
