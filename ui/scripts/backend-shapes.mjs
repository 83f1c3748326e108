// Records a small scenario from the real back end (the headless host) and compares the JSON
// shapes the fake back end's fixtures use with what the back end really sends, key by key and
// in order. With --write it also stores the recording as fake/fixtures/failed-run.json, and the
// outreach records (seeded templates, the default profile, the template variables, and the key
// order of a flow, its leads, a preview and an add-to-flow reply, from a search against the fake
// Maps server; the session's replies and events from a session over the local contact test
// sites) as fake/fixtures/outreach-seed.json and outreach-shapes.json; a Vitest test holds the
// fake back end's own replies to those shapes. The session opens a visible browser, so it needs a
// display:
//
//   xvfb-run -a node scripts/backend-shapes.mjs <path/to/corvantis-headless> [--write]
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

// The contact test sites, for an outreach session over one that confirms, one with a CAPTCHA and
// one whose form the user sends by hand (a form sent in place, so the page keeps its flags).
const sites = spawn("/usr/bin/python3", [join(source, "tests/contact_sites/contact_sites.py")], {
  stdio: ["ignore", "pipe", "inherit"],
});
const sitesOrigin = await new Promise((resolve, reject) => {
  createInterface({ input: sites.stdout }).once("line", (line) =>
    line.startsWith("PORT ") ? resolve(`http://127.0.0.1:${line.split(" ")[1]}`) : reject(new Error(`contact sites: ${line}`)),
  );
});
const sessionSites = ["plain/shapes", "captcha/shapes", "ajax/shapes"].map((s) => `${sitesOrigin}/${s}/`);

// The fake Maps server, so that a search finds a few places to put in a flow, and the places of
// the contact sites.
const scenarios = join(data, "maps.json");
writeFileSync(scenarios, JSON.stringify({ cafes: { places: 4 }, sites: { seed: 7, site_list: sessionSites } }));
const maps = spawn("/usr/bin/python3", [join(source, "tests/fake_maps/fake_maps.py"), "--config", scenarios], {
  stdio: ["ignore", "pipe", "inherit"],
});
const mapsPort = await new Promise((resolve, reject) => {
  createInterface({ input: maps.stdout }).once("line", (line) =>
    line.startsWith("PORT ") ? resolve(line.split(" ")[1]) : reject(new Error(`fake Maps: ${line}`)),
  );
});

// The sites are on this machine, which the program refuses to reach unless a test allows it.
const child = spawn(host, [], {
  env: {
    ...process.env,
    XDG_DATA_HOME: data,
    HOME: data,
    CORVANTIS_LOG: "error",
    CV_FAKE_MAPS_PORT: mapsPort,
    CORVANTIS_TEST_LOCAL_SITES: "1",
  },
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

  // An outreach session in the visible outreach browser: an auto-send that confirms, the pause
  // between messages, the daily limit, a lead with a blocker; then a review session in which the
  // user sends the last form by hand, and the end of the queue.
  const browserPath = join(source, "tests/fake_maps/chromium-fake-maps");
  const limits = (max, pause) =>
    call("save_settings", {
      settings: { ...settings, browser_path: browserPath, auto_find_emails: false, max_sends_per_day: max, min_seconds_between: pause },
    });
  await limits(50, 0);
  const siteProject = await call("create_project", { name: "Contact sites" });
  const siteSearch = nextEvent("scrape://done");
  await call("start_search", { projectId: siteProject.id, params: { placeType: "sites", location: "Testville", grid: 1, max: 0 } });
  await siteSearch;
  const siteRows = (await call("query_places", { projectId: siteProject.id, filter: {} })).rows;
  // A sender with details, so the forms' required name and e-mail fields are filled.
  const sender = await call("save_profile", {
    profile: {
      id: null,
      name: "Sender Co",
      sender: { name: "Sam Sender", company: "Sender Co", email: "sam@example.test", phone: "+44 20 7946 0999", website: "https://sender.example", offer: "menus" },
    },
  });
  const sessionFlow = await call("create_flow", {
    projectId: siteProject.id,
    kind: "contact_form",
    name: "Session",
    templateId: template.id,
    profileId: sender.id,
  });
  // One at a time, so the session takes them in this order.
  for (const site of sessionSites) {
    const row = siteRows.find((r) => r.website === site);
    if (!row) throw new Error(`no lead for ${site}`);
    await call("add_to_flow", { flowId: sessionFlow.id, keys: [row.key], filter: null });
  }
  const session = { started: await call("start_session", { flowId: sessionFlow.id, mode: "auto", queue: "pending" }) };
  try {
    session.lead = await call("session_next");
    session.sent = await call("session_auto_submit");
    await limits(50, 600);
    session.wait = await call("session_next");
    await limits(1, 0);
    session.limit = await call("session_next");
    await limits(50, 0);
    session.blocked = await call("session_next");
    session.failed = await call("session_auto_submit");
    session.review = await call("start_session", { flowId: sessionFlow.id, mode: "review", queue: "pending" });
    session.byHand = await call("session_next");
    const submitted = nextEvent("flow://submitted", 30_000);
    await fetch(`${sitesOrigin}/__hand`, {
      method: "POST",
      body: JSON.stringify({ site: "ajax/shapes", action: "submit" }),
    });
    session.submitted = await submitted;
    session.done = await call("session_next");
  } finally {
    await call("stop_session").catch(() => {});
  }
  const expect = (cond, what) => {
    if (!cond) {
      failed++;
      console.log(`FAIL session: ${what}`);
    }
  };
  expect(session.lead.kind === "lead" && session.lead.report.found && session.lead.blocker === null, "the first lead's form");
  expect(session.sent.outcome === "sent", `the first send: ${JSON.stringify(session.sent)}`);
  expect(session.wait.kind === "wait", `the pause: ${session.wait.kind}`);
  expect(session.limit.kind === "limit_reached", `the daily limit: ${session.limit.kind}`);
  expect(session.blocked.kind === "lead" && session.blocked.blocker, "the CAPTCHA lead's blocker");
  expect(session.failed.outcome === "failed", `the blocked send: ${JSON.stringify(session.failed)}`);
  expect(session.byHand.kind === "lead" && session.byHand.lead.place.website === sessionSites[2], "the review's lead");
  expect(session.done.kind === "done", `the end of the queue: ${session.done.kind}`);
  expect(Object.keys(session.started).join() === Object.keys(flows[0]).join(), "start_session's Flow");
  expect(
    Object.keys(session.lead.lead).join() === Object.keys(flowLeads[0]).join() &&
      Object.keys(session.lead.lead.place).join() === Object.keys(flowLeads[0].place).join(),
    "the lead of a session step is a FlowLead",
  );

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
    "SessionEvent.lead": keysOf(session.lead),
    "SessionEvent.wait": keysOf(session.wait),
    "SessionEvent.limit_reached": keysOf(session.limit),
    "SessionEvent.done": keysOf(session.done),
    OutreachLimits: keysOf(session.lead.limits),
    FillReport: keysOf(session.lead.report),
    FormField: keysOf(session.lead.report.fields[0]),
    SubmitOutcome: keysOf(session.sent),
    SubmittedEvent: keysOf(session.submitted),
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
  sites.kill("SIGTERM");
  rmSync(data, { recursive: true, force: true });
}
console.log(failed ? `${failed} shape check(s) failed` : "fixture shapes match the back end");
process.exit(failed ? 1 : 0);
