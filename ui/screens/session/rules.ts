import type { FillReport, FormField, SessionEvent } from "../../bridge/types";

export const sessionOutcomeLabels: Record<string, string> = {
  sent: "Sent",
  skipped: "Skipped",
  no_form: "No form",
  failed: "Failed",
};
export const outcomeLabel = (state: string): string => sessionOutcomeLabels[state] ?? state;

export const fieldInputLabels: Record<string, string> = {
  text: "text",
  email: "email",
  tel: "phone",
  url: "link",
  textarea: "long text",
  select: "dropdown",
  radio: "choose one",
  checkbox: "tick box",
  date: "date",
  number: "number",
  file: "file upload",
};
export const fieldInputLabel = (input: string): string => fieldInputLabels[input] ?? input;

/** The path shown after the host: no trailing "/", no query or fragment; "" for a non-URL. */
export function contactPagePath(url: string): string {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return "";
  }
  const p = u.pathname;
  return p.endsWith("/") ? p.slice(0, -1) : p;
}

export const END_MESSAGE = "The outreach browser was closed, so the session ended. Unsent leads are still in the flow.";

/** How a failed request is taken: nothing shown, the session ends, or an error toast. */
export function endCheck(text: string, ended: boolean): "silent" | "end" | "toast" {
  if (ended || text === "Stopped.") return "silent";
  const t = text.toLowerCase();
  if (t.includes("browser was closed") || t.includes("no outreach session")) return "end";
  return "toast";
}

/** The history after a "lead" reply of next: the key appended unless it is already the last. */
export function historyAfterNext(history: readonly string[], key: string): string[] {
  return history[history.length - 1] === key ? [...history] : [...history, key];
}

/**
 * The history after previous reopened `key`: the open lead's key dropped when a lead was shown
 * at the press, then the last key replaced by the reopened one (or it becomes the only key).
 */
export function historyAfterPrevious(history: readonly string[], key: string, leadShown: boolean): string[] {
  const h = leadShown ? history.slice(0, -1) : [...history];
  if (h.length === 0) return [key];
  if (h[h.length - 1] !== key) h[h.length - 1] = key;
  return h;
}

export const canGoBack = (loading: boolean, step: SessionEvent | null, history: readonly string[]): boolean =>
  !loading && (step?.kind === "lead" ? history.length > 1 : history.length > 0);

/** Nothing the fill found can take the message: the user pastes it in. */
export const noFillableForm = (r: FillReport): boolean => !r.found || !!r.embedded;

export interface PanelFlags {
  auto: boolean;
  paused: boolean;
  loading: boolean;
  sent: boolean;
  /** An automatic send of the shown lead is under way (it may go on after a Pause). */
  sending: boolean;
  failedQueue: boolean;
}

export type FooterRow = "auto" | "sent" | "review" | "paused" | "end";

/**
 * The footer's first row that applies. A lead whose send is under way is offered no mark: the
 * send records its own outcome.
 */
export function footerRow(step: SessionEvent | null, f: PanelFlags): FooterRow {
  const done = step?.kind === "done";
  if (f.auto && !f.paused && !done) return "auto";
  const review = step?.kind === "lead" && !f.loading && !f.sending;
  if (review && f.sent) return "sent";
  if (review) return "review";
  if (f.auto && f.paused && !done) return "paused";
  return "end";
}

export function headerLabel(f: PanelFlags): string {
  if (f.failedQueue) return "Failed leads";
  if (f.auto) return f.paused ? "Auto-send paused" : "Auto-sending";
  return "Outreach session";
}

/** A field the user must see to: left empty while required, or a consent box. */
export const needsYou = (f: FormField): boolean => !f.filled && (f.required || f.kind === "consent");

export const fieldsNeedYouText = (n: number): string =>
  n === 1
    ? "1 field needs you. They're outlined in orange in the browser."
    : `${n} fields need you. They're outlined in orange in the browser.`;

export const missingVarsText = (names: readonly string[]): string =>
  `Empty in this message: ${names.map((n) => `{${n}}`).join(", ")}. Check the wording, or fill in the flow's profile under Flows → Profiles.`;
