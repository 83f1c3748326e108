import { FileText, Mail, MessageCircle, Send, type LucideIcon } from "lucide-react";
import { displayHost, formatRelativeTime } from "../../bridge";
import type { AddToFlowResult, Flow, FlowLead, FlowStats } from "../../bridge/types";

/** "Added 12 leads (skipped 1 marked do-not-contact, 3 already in this flow)". */
export function addToFlowSummary(r: AddToFlowResult): string {
  const parts: string[] = [];
  if (r.already_contacted > 0) parts.push(`${r.already_contacted} already contacted`);
  if (r.no_website > 0) parts.push(`${r.no_website} without a website`);
  if (r.do_not_contact > 0) parts.push(`${r.do_not_contact} marked do-not-contact`);
  if (r.already_in_flow > 0) parts.push(`${r.already_in_flow} already in this flow`);
  const head = `Added ${r.added} lead${r.added === 1 ? "" : "s"}`;
  return parts.length ? `${head} (skipped ${parts.join(", ")})` : head;
}

const kindIcons: Record<string, LucideIcon> = { contact_form: FileText, email: Mail, whatsapp: MessageCircle };

/** The icon of a flow's kind; a paper plane for any kind without its own. */
export const flowKindIcons = (kind: string): LucideIcon => kindIcons[kind] ?? Send;

const statusTones: Record<string, string> = { active: "accent", paused: "warn", done: "good" };

/** The badge tone of a flow's status word. */
export const flowStatusTones = (status: string): string => statusTones[status] ?? "neutral";

export interface FlowLeadStateInfo {
  label: string;
  tone: string;
}

/** A flow lead's state as a pill, in the order of the filter chips. */
export const flowLeadStates: Record<string, FlowLeadStateInfo> = {
  pending: { label: "To go", tone: "neutral" },
  sent: { label: "Sent", tone: "good" },
  skipped: { label: "Skipped", tone: "neutral" },
  no_form: { label: "No form", tone: "warn" },
  failed: { label: "Failed", tone: "bad" },
};

export const flowLeadState = (state: string): FlowLeadStateInfo =>
  flowLeadStates[state] ?? { label: state, tone: "neutral" };

/** The card's second line: template, sender and age. */
export function flowCardLine(flow: Flow, now: number = Date.now()): string {
  let s = flow.template_name ?? "No template";
  if (flow.profile_name) s += ` · as ${flow.profile_name}`;
  return `${s} · ${formatRelativeTime(flow.created_at, now)}`;
}

/** The share of the flow's leads that are no longer waiting, 0 for an empty flow. */
export const flowProgress = (s: FlowStats): number => (s.total > 0 ? (s.total - s.pending) / s.total : 0);

export interface FlowCount {
  value: string;
  word: string;
  /** The number's colour role; "fg" for the ordinary text colour. */
  tone: "good" | "bad" | "muted" | "fg";
}

/** The card's counts: sent and to go always, failed and skipped (with "no form") only above 0. */
export function flowCardCounts(s: FlowStats): FlowCount[] {
  const out: FlowCount[] = [
    { value: s.sent.toLocaleString(), word: "sent", tone: "good" },
    { value: s.pending.toLocaleString(), word: "to go", tone: "fg" },
  ];
  if (s.failed > 0) out.push({ value: s.failed.toLocaleString(), word: "failed", tone: "bad" });
  const skipped = s.skipped + s.no_form;
  if (skipped > 0) out.push({ value: skipped.toLocaleString(), word: "skipped", tone: "muted" });
  return out;
}

/** The link of a flow lead's contact page: the page used, else the known contact page, else the site. */
export function flowLeadLink(lead: FlowLead): string {
  return lead.url || lead.place.contact_url || lead.place.website || "";
}

/** The contact-page text: the link's host, then the known contact page's path without a trailing "/". */
export function flowLeadPageText(lead: FlowLead): string {
  const link = flowLeadLink(lead);
  if (!link) return "";
  let path = "";
  if (lead.place.contact_url) {
    try {
      path = new URL(lead.place.contact_url, "http://placeholder.invalid").pathname;
    } catch {
      path = "";
    }
    if (path.endsWith("/")) path = path.slice(0, -1);
  }
  return displayHost(link) + path;
}

/** A session can start with leads to go, a flow not paused, and no session running anywhere. */
export const canStartSession = (flow: Flow, sessionRunning: boolean): boolean =>
  flow.stats.pending > 0 && flow.status !== "paused" && !sessionRunning;

export const retriedText = (n: number): string =>
  `${n} failed ${n === 1 ? "lead" : "leads"} back in the queue`;
