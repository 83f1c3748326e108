// Outreach for the fake back end: flows and their leads, templates, sender profiles, the
// template preview, and a simulator of the outreach session driven by the scenario. Records
// keep the back end's key order; error texts are the back end's.
import type {
  AddToFlowResult,
  FillReport,
  Flow,
  FlowLead,
  FlowLeadState,
  FormAnswers,
  OutreachLimits,
  PlaceFilter,
  PlaceRow,
  Profile,
  SenderProfile,
  SessionEvent,
  Template,
  TemplateVariable,
} from "../bridge/types";
import seed from "./fixtures/outreach-seed.json";
import { queryLeads } from "./leads";

/** A flow as stored: its stats are counted afresh from its leads at every reply. */
export type StoredFlow = Omit<Flow, "stats">;

/** A flow lead as stored: the place is joined from the project's leads at every reply. */
export interface StoredFlowLead {
  flow_id: number;
  place_key: string;
  state: FlowLeadState;
  message: string;
  url: string;
  reason: string;
  updated_at: string;
}

/** How the simulated session treats a lead, by place key. */
export interface SessionLeadScript {
  report?: Partial<FillReport>;
  blocker?: string | null;
  /** What an automatic submit of this lead answers when it has no blocker (default "sent"). */
  submit?: { outcome: "sent" | "failed"; reason: string };
  /** Reports the refills of this lead answer in turn; afterwards a found form. */
  refills?: Partial<FillReport>[];
}

export interface SessionScript {
  leads?: Record<string, SessionLeadScript>;
  /** Replies handed out by session_next before any lead, in order ("wait" with its seconds, or "limit_reached"). */
  replies?: ({ kind: "wait"; seconds: number } | { kind: "limit_reached" })[];
  /** A pause after each sent message, in seconds (0: none). */
  waitAfterSent?: number;
  sentToday?: number;
}

export interface OutreachState {
  templates: Template[];
  profiles: Profile[];
  variables: TemplateVariable[];
  flows: StoredFlow[];
  flowLeads: StoredFlowLead[];
  session: SessionScript;
}

export const seedOutreach = (): OutreachState => ({
  templates: structuredClone(seed.templates) as Template[],
  profiles: structuredClone(seed.profiles) as Profile[],
  variables: structuredClone(seed.variables) as TemplateVariable[],
  flows: [],
  flowLeads: [],
  session: {},
});

export const emptySender = (): SenderProfile => ({ name: "", company: "", email: "", phone: "", website: "", offer: "" });

interface Running {
  flowId: number;
  mode: string;
  queue: "pending" | "failed";
  open: string | null;
  opened: string[];
  closed: boolean;
  replies: NonNullable<SessionScript["replies"]>;
  waitNext: number;
  refills: Map<string, Partial<FillReport>[]>;
}

export interface OutreachContext {
  now: () => string;
  nextId: () => number;
  leadsOf: (projectId: unknown) => PlaceRow[];
  maxPerDay: () => number;
  fail: (text: string) => never;
}

export const foundReport = (over: Partial<FillReport> = {}): FillReport => ({
  found: true,
  filled: ["name", "email", "message"],
  missing: [],
  fields: [
    { label: "Your name", input: "text", kind: "name", required: true, filled: true, options: [] },
    { label: "Email", input: "email", kind: "email", required: true, filled: true, options: [] },
    { label: "Message", input: "textarea", kind: "message", required: true, filled: true, options: [] },
  ],
  captcha: false,
  captcha_visible: false,
  consent_checkbox: false,
  embedded: null,
  url: "",
  ...over,
});

/** Renders "{name}" and "{name|fallback}"; unknown or empty values count as missing. */
export function render(text: string, values: Record<string, string>): { text: string; missing: string[] } {
  const missing: string[] = [];
  const out = text.replace(/\{([a-z_]+)(?:\|([^{}]*))?\}/g, (_m, name: string, fallback?: string) => {
    const v = values[name] ?? "";
    if (v) return v;
    if (fallback !== undefined) return fallback;
    if (!missing.includes(name)) missing.push(name);
    return "";
  });
  return { text: out, missing };
}

function leadValues(place: PlaceRow | null, sender: SenderProfile): Record<string, string> {
  const v: Record<string, string> = {
    my_name: sender.name,
    my_company: sender.company,
    my_email: sender.email,
    my_phone: sender.phone,
    my_website: sender.website,
    offer: sender.offer,
  };
  if (place) {
    const person = place.people[0];
    Object.assign(v, {
      business: place.name,
      category: place.category,
      website: place.website,
      domain: place.website ? new URL(place.website).hostname.replace(/^www\./, "") : "",
      rating: place.rating === null ? "" : String(place.rating),
      review_count: place.review_count === null ? "" : String(place.review_count),
      contact_name: person?.name ?? "",
      contact_first_name: person?.name.split(" ")[0] ?? "",
      contact_role: person?.role ?? "",
    });
  }
  return v;
}

export function outreachCommands(o: OutreachState, ctx: OutreachContext) {
  const { fail } = ctx;
  let session: Running | null = null;

  const flow = (id: unknown) => o.flows.find((f) => f.id === id) ?? fail(`not found: flow ${id}`);
  const leadsIn = (id: number) => o.flowLeads.filter((l) => l.flow_id === id);
  const withStats = (f: StoredFlow): Flow => {
    const ls = leadsIn(f.id);
    const n = (s: FlowLeadState) => ls.filter((l) => l.state === s).length;
    return {
      ...f,
      stats: { total: ls.length, pending: n("pending"), sent: n("sent"), skipped: n("skipped"), no_form: n("no_form"), failed: n("failed") },
    };
  };
  const placeOf = (f: StoredFlow, key: string) => ctx.leadsOf(f.project_id).find((p) => p.key === key);
  const withPlace = (l: StoredFlowLead): FlowLead => ({ ...l, place: placeOf(flow(l.flow_id), l.place_key)! });
  const templateName = (id: number | null) => (id === null ? null : (o.templates.find((t) => t.id === id)?.name ?? null));
  const profileName = (id: number | null) => (id === null ? null : (o.profiles.find((p) => p.id === id)?.name ?? null));
  const touch = (f: StoredFlow) => (f.updated_at = ctx.now());
  const sortedTemplates = () =>
    [...o.templates].sort((a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase()) || a.id - b.id);

  const sentByKind = (f: StoredFlow, key: string) =>
    o.flowLeads.some(
      (l) => l.place_key === key && l.state === "sent" && o.flows.some((g) => g.id === l.flow_id && g.kind === f.kind && g.project_id === f.project_id),
    );
  const everSent = (projectId: number, key: string) =>
    o.flowLeads.some((l) => l.place_key === key && l.state === "sent" && o.flows.some((g) => g.id === l.flow_id && g.project_id === projectId));

  // ---- the session
  const running = () => {
    if (!session) fail("No outreach session is running.");
    if (session!.closed) fail("The outreach browser was closed.");
    return session!;
  };
  const limits = (): OutreachLimits => ({
    sent_today: o.session.sentToday ?? 0,
    max_per_day: ctx.maxPerDay(),
    wait_seconds: o.session.waitAfterSent ?? 0,
  });
  const script = (key: string): SessionLeadScript => o.session.leads?.[key] ?? {};
  const leadEvent = (s: Running, key: string): SessionEvent => {
    const f = flow(s.flowId);
    const l = o.flowLeads.find((x) => x.flow_id === f.id && x.place_key === key)!;
    const place = placeOf(f, key)!;
    const t = o.templates.find((x) => x.id === f.template_id);
    const profile = o.profiles.find((p) => p.id === f.profile_id) ?? o.profiles[0];
    const values = leadValues(place, profile?.sender ?? emptySender());
    const subject = t ? render(t.subject, values) : { text: "", missing: [] };
    const body = t ? render(t.body, values) : { text: "", missing: [] };
    const missing = [...subject.missing, ...body.missing.filter((m) => !subject.missing.includes(m))];
    const sc = script(key);
    const url = place.contact_url || place.website;
    return {
      kind: "lead",
      lead: withPlace(l),
      subject: subject.text,
      message: l.message || body.text,
      missing_vars: missing,
      report: foundReport({ url, ...sc.report }),
      blocker: sc.blocker ?? null,
      limits: limits(),
    };
  };
  const log = (s: Running, state: FlowLeadState, reason = "") => {
    const key = s.open ?? fail("No lead is open.");
    const l = o.flowLeads.find((x) => x.flow_id === s.flowId && x.place_key === key)!;
    l.state = state;
    l.reason = reason;
    l.updated_at = ctx.now();
    if (state === "sent") {
      o.session.sentToday = (o.session.sentToday ?? 0) + 1;
      s.waitNext = o.session.waitAfterSent ?? 0;
    }
    s.open = null;
  };

  /** Deletes flows with their leads; a session over one of them ends with it. */
  const dropFlows = (which: (f: StoredFlow) => boolean) => {
    const gone = new Set(o.flows.filter(which).map((f) => f.id));
    if (session && gone.has(session.flowId)) session = null;
    o.flows = o.flows.filter((f) => !gone.has(f.id));
    o.flowLeads = o.flowLeads.filter((l) => !gone.has(l.flow_id));
  };

  /** The outreach browser window was closed, or the user submitted the open form in it. */
  const onEvent = (name: string, payload: unknown) => {
    if (name === "flow://browser_closed" && session && session.flowId === payload) session.closed = true;
    if (name === "flow://submitted" && session) {
      const p = payload as { flow_id: number; place_key: string };
      if (p.flow_id === session.flowId && session.open === p.place_key) log(session, "sent");
    }
  };

  const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
    list_flows: ({ projectId }) =>
      o.flows
        .filter((f) => f.project_id === projectId)
        .sort((a, b) => (a.created_at === b.created_at ? b.id - a.id : a.created_at < b.created_at ? 1 : -1))
        .map(withStats),
    create_flow: ({ projectId, kind, name, templateId, profileId }) => {
      ctx.leadsOf(projectId);
      const f: StoredFlow = {
        id: ctx.nextId(),
        project_id: projectId as number,
        kind: String(kind),
        name: String(name).trim(),
        template_id: (templateId as number | null) ?? null,
        template_name: templateName((templateId as number | null) ?? null),
        profile_id: (profileId as number | null) ?? null,
        profile_name: profileName((profileId as number | null) ?? null),
        status: "active",
        created_at: ctx.now(),
        updated_at: ctx.now(),
      };
      o.flows.push(f);
      return withStats(f);
    },
    update_flow: ({ id, name, templateId, changeTemplate, status }) => {
      const f = flow(id);
      if (name !== null && name !== undefined) f.name = String(name).trim();
      if (changeTemplate) {
        f.template_id = (templateId as number | null) ?? null;
        f.template_name = templateName(f.template_id);
      }
      if (status !== null && status !== undefined) {
        if (!["active", "paused", "done"].includes(String(status))) fail(`invalid value: status ${status}`);
        f.status = status as Flow["status"];
      }
      if (name != null || changeTemplate || status != null) touch(f);
      return withStats(f);
    },
    set_flow_profile: ({ id, profileId }) => {
      const f = flow(id);
      const p = o.profiles.find((x) => x.id === profileId) ?? fail(`not found: profile ${profileId}`);
      f.profile_id = p.id;
      f.profile_name = p.name;
      touch(f);
      return withStats(f);
    },
    delete_flow: ({ id }) => {
      flow(id);
      dropFlows((f) => f.id === id);
      return null;
    },
    add_to_flow: ({ flowId, keys, filter }) => {
      const f = flow(flowId);
      const places = ctx.leadsOf(f.project_id);
      let considered: PlaceRow[];
      if (Array.isArray(keys)) {
        considered = (keys as string[]).map((k) => places.find((p) => p.key === k)).filter((p): p is PlaceRow => !!p);
      } else {
        const pf = (filter ?? {}) as PlaceFilter;
        considered = queryLeads(places, pf).rows;
        if (pf.not_contacted) considered = considered.filter((p) => !p.do_not_contact && !everSent(f.project_id, p.key));
      }
      const r: AddToFlowResult = { added: 0, already_in_flow: 0, do_not_contact: 0, no_website: 0, already_contacted: 0 };
      for (const p of considered) {
        if (p.do_not_contact) r.do_not_contact++;
        else if (!p.website && !p.contact_url) r.no_website++;
        else if (o.flowLeads.some((l) => l.flow_id === f.id && l.place_key === p.key)) r.already_in_flow++;
        else if (sentByKind(f, p.key)) r.already_contacted++;
        else {
          o.flowLeads.push({ flow_id: f.id, place_key: p.key, state: "pending", message: "", url: "", reason: "", updated_at: ctx.now() });
          r.added++;
        }
      }
      return r;
    },
    remove_from_flow: ({ flowId, keys }) => {
      flow(flowId);
      const wanted = new Set(keys as string[]);
      const before = o.flowLeads.length;
      o.flowLeads = o.flowLeads.filter((l) => !(l.flow_id === flowId && l.state === "pending" && wanted.has(l.place_key)));
      return before - o.flowLeads.length;
    },
    retry_flow_leads: ({ flowId, keys }) => {
      flow(flowId);
      const wanted = Array.isArray(keys) ? new Set(keys as string[]) : null;
      let n = 0;
      for (const l of leadsIn(flowId as number)) {
        if (l.state !== "failed" || (wanted && !wanted.has(l.place_key))) continue;
        l.state = "pending";
        l.reason = "";
        l.updated_at = ctx.now();
        n++;
      }
      return n;
    },
    flow_leads: ({ flowId }) => {
      flow(flowId);
      return leadsIn(flowId as number).map(withPlace);
    },
    list_templates: ({ channel }) => sortedTemplates().filter((t) => channel == null || t.channel === channel),
    save_template: ({ template }) => {
      const t = template as { id: number | null; channel: string; name: string; subject: string; body: string; form?: FormAnswers };
      const name = String(t.name ?? "").trim();
      if (!name || !String(t.body ?? "").trim()) fail("invalid value: a template needs a name and a message");
      const form = structuredClone(t.form ?? (seed.templates[0].form as FormAnswers));
      form.custom = form.custom.filter((c) => c.field.trim() && c.answer.trim());
      if (t.id === null || t.id === undefined) {
        const rec: Template = {
          id: ctx.nextId(),
          channel: t.channel,
          name,
          subject: t.subject,
          body: t.body,
          form,
          created_at: ctx.now(),
          updated_at: ctx.now(),
        };
        o.templates.push(rec);
        return rec;
      }
      const rec = o.templates.find((x) => x.id === t.id) ?? fail(`not found: template ${t.id}`);
      Object.assign(rec, { channel: t.channel, name, subject: t.subject, body: t.body, form, updated_at: ctx.now() });
      for (const f of o.flows) if (f.template_id === rec.id) f.template_name = name;
      return rec;
    },
    delete_template: ({ id }) => {
      o.templates = o.templates.filter((t) => t.id !== id);
      for (const f of o.flows) if (f.template_id === id) Object.assign(f, { template_id: null, template_name: null });
      return null;
    },
    template_variables: () => o.variables,
    preview_template: ({ subject, body, projectId, key, form, profileId }) => {
      const places = ctx.leadsOf(projectId);
      const place = (key ? places.find((p) => p.key === key) : places[0]) ?? null;
      const profile = o.profiles.find((p) => p.id === profileId) ?? o.profiles[0];
      const values = leadValues(place, profile?.sender ?? emptySender());
      const fa = form as FormAnswers | null;
      return {
        subject: render(String(subject), values),
        body: render(String(body), values),
        form: fa
          ? {
              name: render(fa.name, values).text,
              email: render(fa.email, values).text,
              phone: render(fa.phone, values).text,
              company: render(fa.company, values).text,
              website: render(fa.website, values).text,
              custom: fa.custom.map((c) => ({ field: c.field, answer: render(c.answer, values).text })),
            }
          : null,
        lead_name: place?.name ?? null,
      };
    },
    list_profiles: () => [...o.profiles].sort((a, b) => (a.created_at === b.created_at ? a.id - b.id : a.created_at < b.created_at ? -1 : 1)),
    save_profile: ({ profile }) => {
      const p = profile as { id: number | null; name: string; sender: SenderProfile };
      const name = String(p.name ?? "").trim();
      if (!name) fail("invalid value: a profile needs a name");
      if (p.id === null || p.id === undefined) {
        const rec: Profile = { id: ctx.nextId(), name, sender: { ...emptySender(), ...p.sender }, created_at: ctx.now(), updated_at: ctx.now() };
        o.profiles.push(rec);
        return rec;
      }
      const rec = o.profiles.find((x) => x.id === p.id) ?? fail(`not found: profile ${p.id}`);
      Object.assign(rec, { name, sender: { ...emptySender(), ...p.sender }, updated_at: ctx.now() });
      for (const f of o.flows) if (f.profile_id === rec.id) f.profile_name = name;
      return rec;
    },
    delete_profile: ({ id }) => {
      if (!o.profiles.some((p) => p.id === id)) return null;
      if (o.profiles.length <= 1) fail("Keep at least one profile: flows need someone to send as.");
      o.profiles = o.profiles.filter((p) => p.id !== id);
      const first = o.profiles[0];
      for (const f of o.flows) if (f.profile_id === id) Object.assign(f, { profile_id: first.id, profile_name: first.name });
      return null;
    },

    start_session: ({ flowId, mode, queue }) => {
      const f = flow(flowId);
      // A new session takes the place of a running one, as the failed queue's start does.
      const q = queue === "failed" ? "failed" : "pending";
      session = {
        flowId: f.id,
        mode: q === "failed" ? "review" : String(mode),
        queue: q,
        open: null,
        opened: [],
        closed: false,
        replies: [...(o.session.replies ?? [])],
        waitNext: 0,
        refills: new Map(),
      };
      if (f.status !== "active") {
        f.status = "active";
        touch(f);
      }
      return withStats(f);
    },
    session_next: () => {
      const s = running();
      const scripted = s.replies.shift();
      if (scripted) return scripted.kind === "wait" ? { ...scripted, limits: limits() } : { kind: "limit_reached", limits: limits() };
      const lim = limits();
      if (lim.sent_today >= lim.max_per_day) return { kind: "limit_reached", limits: lim };
      if (s.waitNext > 0) {
        const seconds = s.waitNext;
        s.waitNext = 0;
        return { kind: "wait", seconds, limits: lim };
      }
      const next = leadsIn(s.flowId).find((l) => l.state === s.queue);
      if (!next) {
        s.open = null;
        return { kind: "done" };
      }
      s.open = next.place_key;
      if (s.opened[s.opened.length - 1] !== next.place_key) s.opened.push(next.place_key);
      return leadEvent(s, next.place_key);
    },
    session_previous: () => {
      const s = running();
      let key: string | undefined;
      if (s.open === null) key = s.opened[s.opened.length - 1];
      else key = s.opened[s.opened.lastIndexOf(s.open) - 1];
      if (!key) fail("No earlier lead in this session.");
      s.open = key!;
      return leadEvent(s, key!);
    },
    session_mark: ({ outcome }) => {
      const s = running();
      const key = s.open ?? fail("No lead is open.");
      if (outcome === "do_not_contact") {
        const place = placeOf(flow(s.flowId), key);
        if (place) place.do_not_contact = true;
        log(s, "skipped");
      } else if (["sent", "failed", "skipped", "no_form"].includes(String(outcome))) log(s, outcome as FlowLeadState);
      else fail(`invalid value: outcome ${outcome}`);
      return null;
    },
    session_auto_submit: () => {
      const s = running();
      const key = s.open ?? fail("No lead is open.");
      const sc = script(key);
      const r = sc.blocker ? { outcome: "failed" as const, reason: sc.blocker } : (sc.submit ?? { outcome: "sent" as const, reason: "" });
      log(s, r.outcome, r.outcome === "failed" ? r.reason : "");
      return r;
    },
    session_refill: ({ message }) => {
      const s = running();
      const key = s.open ?? fail("No lead is open.");
      const l = o.flowLeads.find((x) => x.flow_id === s.flowId && x.place_key === key)!;
      l.message = String(message);
      if (!s.refills.has(key)) s.refills.set(key, [...(script(key).refills ?? [])]);
      const place = placeOf(flow(s.flowId), key)!;
      return foundReport({ url: place.contact_url || place.website, ...s.refills.get(key)!.shift() });
    },
    stop_session: () => {
      session = null;
      return null;
    },
  };

  /** A project's delete takes its flows along. */
  const dropProject = (projectId: number) => dropFlows((f) => f.project_id === projectId);

  return { commands, onEvent, dropProject };
}

/** Stores a flow with its leads (pending unless told), as a scenario or a test sets one up. */
export function storeFlow(
  o: OutreachState,
  flow: Partial<StoredFlow> & Pick<StoredFlow, "id" | "project_id">,
  leads: (string | { key: string; state?: FlowLeadState; reason?: string })[] = [],
  time = "2026-03-01T11:00:00Z",
): StoredFlow {
  const t = o.templates[o.templates.length - 1];
  const p = o.profiles[0];
  const f: StoredFlow = {
    kind: "contact_form",
    name: "Intro to dentists",
    template_id: t?.id ?? null,
    template_name: t?.name ?? null,
    profile_id: p?.id ?? null,
    profile_name: p?.name ?? null,
    status: "active",
    created_at: time,
    updated_at: time,
    ...flow,
  };
  o.flows.push(f);
  for (const l of leads) {
    const { key, state = "pending", reason = "" } = typeof l === "string" ? { key: l } : l;
    o.flowLeads.push({ flow_id: f.id, place_key: key, state, message: "", url: "", reason, updated_at: time });
  }
  return f;
}
