// Records a small scenario from the real back end (the headless host) and compares the JSON
// shapes the fake back end's fixtures use with what the back end really sends, key by key and
// in order. With --write it also stores the recording as fake/fixtures/failed-run.json, and the
// outreach records (seeded templates, the default profile, the template variables, and the key
// order of a flow, its leads, a preview and an add-to-flow reply, from a search against the fake
// Maps server) as fake/fixtures/outreach-seed.json and outreach-shapes.json; a Vitest test holds
// the fake back end's own replies to those shapes.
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
const source = new URL("../../", import.meta.url).pathname;

// The fake Maps server, so that a search finds a few places to put in a flow.
const scenarios = join(data, "maps.json");
writeFileSync(scenarios, JSON.stringify({ cafes: { places: 4 } }));
const maps = spawn("/usr/bin/python3", [join(source, "tests/fake_maps/fake_maps.py"), "--config", scenarios], {
  stdio: ["ignore", "pipe", "inherit"],
});
const mapsPort = await new Promise((resolve, reject) => {
  createInterface({ input: maps.stdout }).once("line", (line) =>
    line.startsWith("PORT ") ? resolve(line.split(" ")[1]) : reject(new Error(`fake Maps: ${line}`)),
  );
});

const child = spawn(host, [], {
  env: { ...process.env, XDG_DATA_HOME: data, HOME: data, CORVANTIS_LOG: "error", CV_FAKE_MAPS_PORT: mapsPort },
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

  // The failed run's events only: the outreach search below sends its own.
  const runEvents = [...events];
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

  // Outreach: the seeded records, then a flow over leads from a search against the fake Maps server.
  const outreach = {
    templates: await call("list_templates", { channel: null }),
    profiles: await call("list_profiles"),
    variables: await call("template_variables"),
  };
  await call("save_settings", {
    settings: { ...settings, browser_path: join(source, "tests/fake_maps/chromium-fake-maps"), auto_find_emails: false },
  });
  const cafes = await call("create_project", { name: "Cafes, Testville" });
  const searched = nextEvent("scrape://done");
  await call("start_search", { projectId: cafes.id, params: { placeType: "cafes", location: "Testville", grid: 1, max: 0 } });
  await searched;
  const places = (await call("query_places", { projectId: cafes.id, filter: {} })).rows;
  const template = outreach.templates[0];
  const flow = await call("create_flow", {
    projectId: cafes.id,
    kind: "contact_form",
    name: "Intro",
    templateId: template.id,
    profileId: outreach.profiles[0].id,
  });
  const added = await call("add_to_flow", { flowId: flow.id, keys: places.map((p) => p.key), filter: null });
  const flowLeads = await call("flow_leads", { flowId: flow.id });
  const flows = await call("list_flows", { projectId: cafes.id });
  const preview = await call("preview_template", {
    subject: template.subject,
    body: template.body,
    projectId: cafes.id,
    key: null,
    form: template.form,
    profileId: null,
  });
  const keysOf = (v) => (v && typeof v === "object" ? Object.keys(v) : null);
  const shapes = {
    Flow: keysOf(flows[0]),
    FlowStats: keysOf(flows[0].stats),
    FlowLead: keysOf(flowLeads[0]),
    "FlowLead.place": keysOf(flowLeads[0]?.place),
    Template: keysOf(template),
    FormAnswers: keysOf(template.form),
    Profile: keysOf(outreach.profiles[0]),
    TemplatePreview: keysOf(preview),
    RenderedText: keysOf(preview.subject),
    AddToFlowResult: keysOf(added),
    TemplateVariable: keysOf(outreach.variables[0]),
  };
  if (!flowLeads.length || added.added !== flowLeads.length) {
    failed++;
    console.log(`FAIL the search gave ${places.length} places and the flow ${flowLeads.length} leads`);
  }
  // The fake's seed and recorded shapes must match what the back end sends today.
  const seedFile = new URL("outreach-seed.json", fixturesDir);
  const shapesFile = new URL("outreach-shapes.json", fixturesDir);
  const seed = JSON.parse(readFileSync(seedFile, "utf8"));
  const recordedShapes = JSON.parse(readFileSync(shapesFile, "utf8"));
  const sameKeys = (a, b) => JSON.stringify(keysOf(a)) === JSON.stringify(keysOf(b));
  const names = (list) => list.map((x) => x.name).join(",");
  for (const kind of ["templates", "profiles", "variables"]) {
    const mine = seed[kind];
    const theirs = outreach[kind];
    if (names(mine) !== names(theirs) || !mine.every((x, i) => sameKeys(x, theirs[i]))) {
      failed++;
      console.log(`FAIL outreach-seed.json ${kind}\n     back end: ${names(theirs)}\n     fixture:  ${names(mine)}`);
    }
  }
  for (const [kind, keys] of Object.entries(shapes)) {
    if (JSON.stringify(recordedShapes[kind]) !== JSON.stringify(keys)) {
      failed++;
      console.log(`FAIL outreach-shapes.json ${kind}\n     back end: ${keys}\n     fixture:  ${recordedShapes[kind]}`);
    }
  }

  if (flag === "--write") {
    const stamp = (x) => ({ ...x, created_at: "2026-02-01T09:00:00Z", updated_at: "2026-02-01T09:00:00Z" });
    const seedOut = { templates: outreach.templates.map(stamp), profiles: outreach.profiles.map(stamp), variables: outreach.variables };
    writeFileSync(seedFile, JSON.stringify(seedOut, null, 2) + "\n");
    writeFileSync(shapesFile, JSON.stringify(shapes, null, 2) + "\n");
    console.log("wrote fake/fixtures/outreach-seed.json and outreach-shapes.json");
    const scrub = (v) => JSON.parse(JSON.stringify(v).replaceAll(data, "/home/user/.local/share"));
    const scenario = {
      state: scrub({
        settings: savedSettings,
        browser: browser ?? { path: "/bin/false", source: "custom" },
        projects,
        runs,
        dataDir,
      }),
      events: scrub(runEvents),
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
  maps.kill("SIGTERM");
  rmSync(data, { recursive: true, force: true });
}
console.log(failed ? `${failed} shape check(s) failed` : "fixture shapes match the back end");
process.exit(failed ? 1 : 0);
