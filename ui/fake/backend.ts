// A stand-in for the native shell and back end, installed behind the real bridge: it answers
// the same messages on window.webkit.messageHandlers.corvantis and emits events through
// window.__corvantis_event, so tests exercise the bridge exactly as the window does.
//
// Scenarios are JSON (fake/fixtures/*.json): {"state": {...}} with any of the FakeState keys,
// and optionally "events" to replay; the records inside use the back end's own JSON shapes.
// failed-run.json is recorded from the real back end by scripts/backend-shapes.mjs --write,
// and the same script (a CTest test) checks every fixture's record shapes against it.

import type { BrowserStatus, OutreachEntry, PlaceFilter, PlaceRow, Project, Run, Settings } from "../bridge/types";
import { countLeads, leadCategories, makeLead, queryLeads } from "./leads";
import { outreachCommands, seedOutreach, type OutreachState } from "./outreach";

export interface FakeUpdate {
  version: string;
  current_version: string;
  notes: string;
}

export interface FakeState {
  settings: Settings;
  browser: BrowserStatus;
  projects: Project[];
  runs: Run[];
  dataDir: string;
  version: string;
  /** What "update_check" answers; a string is answered as an error text. */
  update: FakeUpdate | null | string;
  nextId: number;
  now: string;
  /** Each project's leads, oldest first, under the project id. */
  places: Record<string, PlaceRow[]>;
  /** What "save_dialog" answers: the chosen path, or null for a cancelled dialog. */
  savePath: string | null;
  /** Every export written: the path, the filter and the number of rows. */
  exports: { path: string; filter: PlaceFilter; count: number }[];
  /** Flows, their leads, templates and profiles (the back end's seeded ones by default), and the session script. */
  outreach: OutreachState;
}

export interface FakeScenario {
  state?: Partial<FakeState>;
  /** Events recorded with the scenario, sent by replay() in order. */
  events?: { event: string; payload: unknown }[];
  /** Keep the state in sessionStorage so a page reload sees what was saved. */
  persist?: boolean;
  /** Generated leads added to projects at install (too many to write out in a fixture). */
  leads?: { projectId: number; count: number; runId?: number | null }[];
}

export interface FakeCall {
  kind: "invoke" | "op";
  name: string;
  args: Record<string, unknown>;
}

type Outcome = { value: unknown } | { error: string };
type Handler = (args: Record<string, unknown>) => unknown;

export interface Deferred {
  resolve(value: unknown): void;
  reject(error: string): void;
  /** Answers the held call now as the back end would have (its state changes only now). */
  pass(): void;
  /** Resolves once the held call has arrived. */
  arrived: Promise<Record<string, unknown>>;
}

export interface FakeBackend {
  state: FakeState;
  calls: FakeCall[];
  /** The names of the calls so far, e.g. ["get_settings", "op:version"]. */
  names(): string[];
  emit(name: string, payload: unknown): void;
  /** Sends the scenario's recorded events in order. */
  replay(): void;
  /** Every later call of this command (or "op:name") answers this value. */
  reply(name: string, value: unknown): void;
  /** Every later call of this command (or "op:name") fails with this text. */
  fail(name: string, error: string): void;
  /** The next call of this command (or "op:name") waits until the test answers it. */
  hold(name: string): Deferred;
  /** Back to the built-in behaviour for this name. */
  reset(name: string): void;
  /** Stores leads in a project as a search would: appended, counted in place_count. */
  addLeads(projectId: number, rows: PlaceRow[]): void;
  /** Generated lead number `i` (see fake/leads.ts). */
  makeLead(i: number, runId?: number | null): PlaceRow;
  uninstall(): void;
}

export const defaultSettings = (): Settings => ({
  workers: 4,
  browser_path: null,
  last_project: null,
  theme: "system",
  auto_find_emails: true,
  sender: { name: "", company: "", email: "", phone: "", website: "", offer: "" },
  max_sends_per_day: 25,
  min_seconds_between: 60,
});

export function defaultState(): FakeState {
  return {
    settings: defaultSettings(),
    browser: { path: "/usr/bin/chromium", source: "installed" },
    projects: [],
    runs: [],
    dataDir: "/home/user/.local/share/app.corvantis.desktop",
    version: "0.9.0",
    update: "The updater is not available.",
    nextId: 100,
    now: "2026-03-01T12:00:00Z",
    places: {},
    savePath: null,
    exports: [],
    outreach: seedOutreach(),
  };
}

const STORAGE_KEY = "__corvantis_fake_state";

const isWhole = (v: unknown) => typeof v === "number" && Number.isInteger(v) && v >= 0;

class CommandError {
  constructor(readonly text: string) {}
}
const fail = (text: string): never => {
  throw new CommandError(text);
};

export function installFakeBackend(scenario: FakeScenario = {}): FakeBackend {
  let stored: FakeState | null = null;
  if (scenario.persist) {
    try {
      const text = sessionStorage.getItem(STORAGE_KEY);
      if (text) stored = JSON.parse(text) as FakeState;
    } catch {
      stored = null;
    }
  }
  const state: FakeState = stored ?? { ...defaultState(), ...structuredClone(scenario.state ?? {}) };
  const calls: FakeCall[] = [];
  state.places ??= {};
  state.exports ??= [];
  state.savePath ??= null;
  state.outreach = { ...seedOutreach(), ...(state.outreach ?? {}) };
  const overrides = new Map<string, Outcome>();
  const held = new Map<
    string,
    { resolve: (o: Outcome) => void; pass: () => void; arrived: (a: Record<string, unknown>) => void }[]
  >();

  const save = () => {
    if (!scenario.persist) return;
    try {
      sessionStorage.setItem(STORAGE_KEY, JSON.stringify(state));
    } catch {
      // Persistence is a convenience for reload journeys only.
    }
  };

  // Set once the outreach commands exist: the session simulator watches its own events.
  let onOutreachEvent: (name: string, payload: unknown) => void = () => undefined;
  let dropProjectFlows: (projectId: number) => void = () => undefined;
  const emit = (name: string, payload: unknown) => {
    onOutreachEvent(name, payload);
    window.__corvantis_event?.(name, JSON.stringify(payload));
  };

  const project = (id: unknown) => state.projects.find((p) => p.id === id) ?? fail(`not found: project ${id}`);

  const leadsOf = (id: unknown) => {
    project(id);
    return (state.places[String(id)] ??= []);
  };
  const addLeads = (projectId: number, rows: PlaceRow[]) => {
    const list = leadsOf(projectId);
    const known = new Set(list.map((r) => r.key));
    for (const r of rows) if (!known.has(r.key)) list.push(r);
    project(projectId).place_count = list.length;
  };
  // The back end's decoder refuses a fraction in a whole-number field of the search.
  const wholeOrAbsent = (v: unknown) => {
    if (v === undefined || v === null || isWhole(v)) return;
    fail(`invalid args \`params\` for command \`start_search\`: invalid type: floating point \`${v}\`, expected u64`);
  };

  const countRuns = () => {
    for (const p of state.projects) p.run_count = state.runs.filter((r) => r.project_id === p.id).length;
  };
  // A new run as the back end stores it: queued, nothing found yet.
  const queueRun = (
    projectId: number,
    fields: Pick<Run, "place_type" | "location" | "grid" | "max" | "kind">,
  ): Run => {
    // Keys in the back end's order, kind last.
    const { kind, ...rest } = fields;
    const run: Run = {
      id: state.nextId++,
      project_id: projectId,
      ...rest,
      status: "queued",
      found: 0,
      new_places: 0,
      error: null,
      started_at: state.now,
      finished_at: null,
      kind,
    };
    state.runs.push(run);
    countRuns();
    return run;
  };

  const commands: Record<string, Handler> = {
    list_projects: () =>
      [...state.projects].sort((a, b) => (a.created_at === b.created_at ? b.id - a.id : a.created_at < b.created_at ? 1 : -1)),
    create_project: ({ name }) => {
      const trimmed = String(name ?? "").trim();
      if (!trimmed) fail("invalid value: project name is empty");
      const p: Project = { id: state.nextId++, name: trimmed, created_at: state.now, place_count: 0, run_count: 0 };
      state.projects.push(p);
      return p;
    },
    rename_project: ({ id, name }) => {
      const trimmed = String(name ?? "").trim();
      if (!trimmed) fail("invalid value: project name is empty");
      project(id).name = trimmed;
      return null;
    },
    delete_project: ({ id }) => {
      if (state.runs.some((r) => r.project_id === id && (r.status === "queued" || r.status === "running")))
        fail("Stop this project's searches before deleting it.");
      state.projects = state.projects.filter((p) => p.id !== id);
      state.runs = state.runs.filter((r) => r.project_id !== id);
      dropProjectFlows(id as number);
      return null;
    },
    list_runs: ({ projectId }) => state.runs.filter((r) => r.project_id === projectId).sort((a, b) => b.id - a.id),
    start_search: ({ projectId, params }) => {
      project(projectId);
      const p = (params ?? {}) as Record<string, unknown>;
      const placeType = String(p.placeType ?? "").trim();
      const location = String(p.location ?? "").trim();
      for (const key of ["grid", "max", "workers", "splitDepth"]) wholeOrAbsent(p[key]);
      if (!placeType || !location) fail("Enter what to search for and where.");
      return queueRun(projectId as number, {
        place_type: placeType,
        location,
        grid: Math.min(8, Math.max(1, Number(p.grid) || 1)),
        max: Number(p.max) || 0,
        kind: "search",
      });
    },
    stop_search: ({ runId }) => {
      const run = state.runs.find((r) => r.id === runId);
      if (!run || (run.status !== "queued" && run.status !== "running")) return false;
      run.status = "stopped";
      run.finished_at = state.now;
      return true;
    },
    get_settings: () => state.settings,
    save_settings: ({ settings }) => {
      const s = settings as Settings;
      for (const key of ["workers", "max_sends_per_day", "min_seconds_between"] as const) {
        if (!isWhole(s?.[key])) fail(`invalid type: floating point \`${s?.[key]}\`, expected u32 for key \`${key}\``);
      }
      state.settings = structuredClone(s);
      return null;
    },
    browser_status: () => state.browser,
    install_browser: () => {
      const total = 150 * 1048576;
      emit("browser://download", { downloaded: 2 * 1048576, total, stage: "downloading" });
      emit("browser://download", { downloaded: total, total, stage: "unpacking" });
      state.browser = { path: `${state.dataDir}/chromium/chrome-linux64/chrome`, source: "downloaded" };
      return state.browser;
    },
    data_dir: () => state.dataDir,
    query_places: ({ projectId, filter }) => queryLeads(leadsOf(projectId), (filter ?? {}) as PlaceFilter),
    filter_counts: ({ projectId }) => countLeads(leadsOf(projectId)),
    categories: ({ projectId }) => leadCategories(leadsOf(projectId)),
    update_places: ({ projectId, keys, status, note }) => {
      if (status !== null && !["new", "contacted", "won", "ignored"].includes(String(status)))
        fail(`invalid value: status ${status}`);
      const wanted = new Set(keys as string[]);
      let n = 0;
      for (const r of leadsOf(projectId)) {
        if (!wanted.has(r.key)) continue;
        if (status !== null) r.status = String(status);
        if (note !== null) r.note = String(note);
        r.updated_at = state.now;
        n++;
      }
      return n;
    },
    set_do_not_contact: ({ projectId, keys, on }) => {
      const wanted = new Set(keys as string[]);
      let n = 0;
      for (const r of leadsOf(projectId)) {
        if (!wanted.has(r.key)) continue;
        r.do_not_contact = !!on;
        r.updated_at = state.now;
        n++;
      }
      return n;
    },
    check_websites: ({ projectId, keys, force }) => {
      const wanted = keys ? new Set(keys as string[]) : null;
      const picked = leadsOf(projectId).filter(
        (r) => (!wanted || wanted.has(r.key)) && r.website && (force || !r.enriched_at),
      );
      if (!picked.length) return null;
      return queueRun(projectId as number, {
        place_type: "Find emails",
        location: "",
        grid: 0,
        max: picked.length,
        kind: "enrich",
      });
    },
    export_places: ({ projectId, filter, path }) => {
      const { total } = queryLeads(leadsOf(projectId), (filter ?? {}) as PlaceFilter);
      state.exports.push({ path: String(path), filter: filter as PlaceFilter, count: total });
      return total;
    },
    outreach_limits: () => ({ sent_today: 0, max_per_day: state.settings.max_sends_per_day, wait_seconds: 0 }),
    // A lead's history: every flow of the project that holds it, most recently changed first.
    place_outreach: ({ projectId, key }): OutreachEntry[] => {
      project(projectId);
      const { flows, flowLeads } = state.outreach;
      const entries: OutreachEntry[] = [];
      for (const l of flowLeads) {
        const f = flows.find((x) => x.id === l.flow_id && x.project_id === projectId);
        if (!f || l.place_key !== key) continue;
        entries.push({
          flow_id: f.id,
          flow_name: f.name,
          kind: f.kind,
          state: l.state,
          message: l.message,
          url: l.url,
          updated_at: l.updated_at,
        });
      }
      // A stable sort: equal times keep the order the leads were added.
      return entries.sort((a, b) => (a.updated_at === b.updated_at ? 0 : a.updated_at < b.updated_at ? 1 : -1));
    },
  };

  const outreach = outreachCommands(state.outreach, {
    now: () => state.now,
    nextId: () => state.nextId++,
    leadsOf,
    maxPerDay: () => state.settings.max_sends_per_day,
    fail,
  });
  Object.assign(commands, outreach.commands);
  onOutreachEvent = outreach.onEvent;
  dropProjectFlows = outreach.dropProject;

  const ops: Record<string, Handler> = {
    version: () => state.version,
    update_check: () => (typeof state.update === "string" ? fail(state.update) : state.update),
    update_install: () => fail("The updater is not available."),
    restart: () => null,
    open_url: () => null,
    reveal: () => null,
    clipboard_write: () => null,
    save_dialog: () => state.savePath,
    log_error: () => null,
  };

  const answer = (name: string, table: Record<string, Handler>, key: string, args: Record<string, unknown>): Outcome => {
    const o = overrides.get(name);
    if (o) return o;
    const fn = table[key];
    if (!fn) return { error: `unknown command ${key}` };
    try {
      const value = fn(args);
      save();
      return { value: value === undefined ? null : structuredClone(value) };
    } catch (e) {
      if (e instanceof CommandError) return { error: e.text };
      throw e;
    }
  };

  const handler = {
    postMessage(text: string): Promise<string> {
      const msg = JSON.parse(text) as { kind: "invoke" | "op"; cmd?: string; op?: string; args?: Record<string, unknown> };
      const args = msg.args ?? {};
      const key = msg.kind === "invoke" ? String(msg.cmd) : String(msg.op);
      const name = msg.kind === "invoke" ? key : `op:${key}`;
      calls.push({ kind: msg.kind, name: key, args });
      const waiting = held.get(name);
      const envelope = (o: Outcome) =>
        JSON.stringify("error" in o ? { ok: false, error: o.error } : { ok: true, value: o.value });
      // As the shell does: the envelope is the message of the post's rejection.
      if (waiting && waiting.length) {
        const h = waiting.shift()!;
        return new Promise<string>((_resolve, reject) => {
          h.resolve = (o) => reject(new Error(envelope(o)));
          h.pass = () => h.resolve(answer(name, msg.kind === "invoke" ? commands : ops, key, args));
          h.arrived(args);
        });
      }
      const outcome = answer(name, msg.kind === "invoke" ? commands : ops, key, args);
      return Promise.reject(new Error(envelope(outcome)));
    },
  };

  if (!stored)
    for (const g of scenario.leads ?? [])
      addLeads(g.projectId, Array.from({ length: g.count }, (_, i) => makeLead(i, g.runId ?? null, state.now)));

  const previous = window.webkit;
  window.webkit = { ...(previous ?? {}), messageHandlers: { ...(previous?.messageHandlers ?? {}), corvantis: handler } };

  return {
    state,
    calls,
    names: () => calls.map((c) => (c.kind === "op" ? `op:${c.name}` : c.name)),
    emit,
    replay: () => {
      for (const e of scenario.events ?? []) emit(e.event, e.payload);
    },
    reply: (name, value) => overrides.set(name, { value }),
    fail: (name, error) => overrides.set(name, { error }),
    hold(name) {
      let arrived!: (a: Record<string, unknown>) => void;
      const arrivedP = new Promise<Record<string, unknown>>((r) => (arrived = r));
      const entry = { resolve: (_o: Outcome) => undefined as void, pass: () => undefined as void, arrived };
      const list = held.get(name) ?? [];
      list.push(entry);
      held.set(name, list);
      return {
        resolve: (value) => entry.resolve({ value }),
        reject: (error) => entry.resolve({ error }),
        pass: () => entry.pass(),
        arrived: arrivedP,
      };
    },
    reset: (name) => {
      overrides.delete(name);
      held.delete(name);
    },
    addLeads: (projectId, rows) => {
      addLeads(projectId, rows);
      save();
    },
    makeLead: (i, runId = null) => makeLead(i, runId, state.now),
    uninstall: () => {
      window.webkit = previous;
    },
  };
}
