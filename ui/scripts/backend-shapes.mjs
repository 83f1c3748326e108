// Records a small scenario from the real back end (the headless host) and compares the JSON
// shapes the fake back end's fixtures use with what the back end really sends, key by key and
// in order. With --write it also stores the recording as fake/fixtures/failed-run.json.
//
//   node scripts/backend-shapes.mjs <path/to/corvantis-headless> [--write]
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const [host, flag] = process.argv.slice(2);
if (!host) {
  console.error("usage: backend-shapes.mjs <corvantis-headless> [--write]");
  process.exit(2);
}
const fixturesDir = new URL("../fake/fixtures/", import.meta.url);
const data = mkdtempSync(join(tmpdir(), "cv-shapes-"));
const child = spawn(host, [], {
  env: { ...process.env, XDG_DATA_HOME: data, HOME: data, CORVANTIS_LOG: "error" },
  stdio: ["pipe", "pipe", "inherit"],
});

let nextId = 1;
const pending = new Map();
const events = [];
const eventWaiters = [];
createInterface({ input: child.stdout }).on("line", (line) => {
  const msg = JSON.parse(line);
  if ("event" in msg) {
    events.push(msg);
    for (const w of [...eventWaiters]) if (w.name === msg.event) w.resolve(msg.payload);
    return;
  }
  const p = pending.get(msg.id);
  pending.delete(msg.id);
  if ("ok" in msg) p.resolve(msg.ok);
  else p.reject(new Error(`${p.cmd}: ${msg.err}`));
});

function call(cmd, args = {}) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject, cmd });
    child.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
  });
}
function nextEvent(name, ms = 90_000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${name} within ${ms} ms`)), ms);
    eventWaiters.push({ name, resolve: (p) => (clearTimeout(timer), resolve(p)) });
  });
}

let failed = 0;
try {
  const settings = await call("get_settings");
  // Commands the back end does not offer yet are left out of the comparison.
  const optional = (p) => p.catch((e) => (console.log(`skip ${e.message}`), null));
  const browserBefore = await optional(call("browser_status"));
  const dataDir = await call("data_dir");
  const project = await call("create_project", { name: "Dentists, Cape Town" });
  // A browser that exits at once makes the run fail quickly, without any network.
  await call("save_settings", { settings: { ...settings, browser_path: "/bin/false" } });
  const browser = await optional(call("browser_status"));
  const done = nextEvent("scrape://done");
  const queued = await call("start_search", {
    projectId: project.id,
    params: { placeType: "dentist", location: "Cape Town", grid: 1, max: 0 },
  });
  const finished = await done;
  const projects = await call("list_projects");
  const runs = await call("list_runs", { projectId: project.id });
  const savedSettings = await call("get_settings");

  const recorded = {
    Settings: savedSettings,
    "Settings.sender": savedSettings.sender,
    BrowserStatus: browser,
    Project: projects[0],
    Run: runs[0],
    "Run (start_search)": queued,
    "Run (scrape://done)": finished,
  };

  // Compare with every fixture of the fake back end.
  for (const file of readdirSync(fixturesDir).filter((f) => f.endsWith(".json"))) {
    const s = JSON.parse(readFileSync(new URL(file, fixturesDir), "utf8")).state ?? {};
    const theirs = {
      Settings: s.settings,
      "Settings.sender": s.settings?.sender,
      BrowserStatus: s.browser,
      Project: s.projects?.[0],
      Run: s.runs?.[0],
    };
    for (const [kind, value] of Object.entries(theirs)) {
      if (!value || !recorded[kind]) continue;
      const want = Object.keys(recorded[kind]).join(",");
      const got = Object.keys(value).join(",");
      if (want !== got) {
        failed++;
        console.log(`FAIL ${file} ${kind}\n     back end: ${want}\n     fixture:  ${got}`);
      }
    }
  }
  for (const kind of ["Run (start_search)", "Run (scrape://done)"]) {
    if (Object.keys(recorded[kind]).join() !== Object.keys(recorded.Run).join()) {
      failed++;
      console.log(`FAIL ${kind} differs from list_runs`);
    }
  }
  if (typeof dataDir !== "string" || (browserBefore && !browserBefore.source)) {
    failed++;
    console.log("FAIL data_dir or browser_status reply");
  }

  if (flag === "--write") {
    const scrub = (v) => JSON.parse(JSON.stringify(v).replaceAll(data, "/home/user/.local/share"));
    const scenario = {
      state: scrub({
        settings: savedSettings,
        browser: browser ?? { path: "/bin/false", source: "custom" },
        projects,
        runs,
        dataDir,
      }),
      events: scrub(events),
    };
    writeFileSync(new URL("failed-run.json", fixturesDir), JSON.stringify(scenario, null, 2) + "\n");
    console.log("wrote fake/fixtures/failed-run.json");
  }
} catch (e) {
  failed++;
  console.log(`FAIL ${e.message}`);
} finally {
  child.stdin.end();
  await new Promise((r) => child.on("exit", r));
  rmSync(data, { recursive: true, force: true });
}
console.log(failed ? `${failed} shape check(s) failed` : "fixture shapes match the back end");
process.exit(failed ? 1 : 0);
