// Browser journeys: the built interface in Debian's Chromium, with the fake back end injected
// behind the real bridge before the page loads. Screenshots of both themes go to
// $CV_SCREENSHOT_DIR (default: ../build/screenshots).
import { createServer } from "node:http";
import { existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { execFileSync } from "node:child_process";
import { build } from "vite";
import { chromium } from "playwright-core";
import { journeys as frameJourneys } from "./journeys.mjs";
import { projectJourneys } from "./project.mjs";
import { leadJourneys } from "./lead.mjs";
import { flowJourneys } from "./flows.mjs";

const journeys = [...frameJourneys, ...projectJourneys, ...leadJourneys, ...flowJourneys];

const here = fileURLToPath(new URL(".", import.meta.url));
const uiDir = resolve(here, "..");
const dist = resolve(process.env.CV_UI_DIST || join(uiDir, "dist"));
const shots = resolve(process.env.CV_SCREENSHOT_DIR || join(uiDir, "..", "build", "screenshots"));
const out = join(here, ".out");
mkdirSync(shots, { recursive: true });
mkdirSync(out, { recursive: true });

if (!existsSync(join(dist, "index.html"))) {
  execFileSync("npm", ["run", "build"], { cwd: uiDir, stdio: "inherit" });
}

await build({
  configFile: false,
  root: uiDir,
  logLevel: "warn",
  build: {
    outDir: out,
    emptyOutDir: false,
    minify: false,
    lib: { entry: join(uiDir, "fake/inject.ts"), formats: ["iife"], name: "CorvantisFake", fileName: () => "fake.js" },
  },
});
const fakeScript = readFileSync(join(out, "fake.js"), "utf8");

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
  let file = join(dist, path);
  if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, "index.html");
  res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}/`;

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-dev-shm-usage",
  ],
});

const only = process.argv[2];
let failed = 0;
for (const j of journeys) {
  if (only && !j.name.includes(only)) continue;
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "en-US", timezoneId: "UTC" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  // Block everything but the local server: the interface must not reach out.
  await context.route("**/*", (route) => (route.request().url().startsWith(base) ? route.continue() : route.abort()));
  const open = async (scenario, { clock = false } = {}) => {
    await page.addInitScript((s) => {
      window.__fakeScenario = s;
    }, scenario);
    await page.addInitScript({ content: fakeScript });
    if (clock) await page.clock.install();
    await page.goto(base);
  };
  try {
    await j.run({ page, open, dist, shot: (name) => page.screenshot({ path: join(shots, name) }) });
    if (errors.length) throw new Error(`page errors: ${errors.join("; ")}`);
    console.log(`ok   ${j.name}`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${j.name}\n     ${e && e.stack ? e.stack : e}`);
    await page.screenshot({ path: join(shots, `FAILED-${j.name.replace(/\W+/g, "-")}.png`) }).catch(() => undefined);
  } finally {
    await context.close();
  }
}
await browser.close();
server.close();
console.log(failed ? `${failed} journey(s) failed` : `all journeys passed; screenshots in ${shots}`);
process.exit(failed ? 1 : 0);
