// What the lead detail panel shows, as plain functions: page names, outreach labels, the
// website verdict and facts, the e-mail block's empty text and copy texts.
import type { Health, OutreachEntry, Person, PlaceRow, Signals } from "../../bridge/types";

/** A short name of a page: "the homepage", else its path without one trailing "/". */
export function pagePathLabel(url: string): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return url;
  }
  const path = parsed.pathname;
  if (path === "/" || path === "") return "the homepage";
  return path.endsWith("/") ? path.slice(0, -1) : path;
}

export const outreachStateLabels: Record<string, string> = {
  pending: "Queued",
  sent: "Sent",
  skipped: "Skipped",
  no_form: "No form found",
  failed: "Failed",
};

/** The right-hand text of an outreach line: the state's label and, once it has moved on, the date. */
export function outreachLabel(entry: Pick<OutreachEntry, "state" | "updated_at">): string {
  const label = outreachStateLabels[entry.state] ?? entry.state;
  if (entry.state === "pending") return label;
  return `${label} · ${new Date(entry.updated_at).toLocaleDateString()}`;
}

export const httpsLabels: Record<string, string> = {
  yes: "Secure (HTTPS)",
  no: "Not secure (no HTTPS)",
  not_forced: "HTTPS not enforced",
};

/** The verdict on a website by its lead score; the steps match the score badge's colours. */
export function verdictFor(score: number): string {
  if (score >= 80) return "Strong lead: needs a new website";
  if (score >= 50) return "Good lead: website has clear problems";
  if (score >= 20) return "Website could be improved";
  return "Website looks modern";
}

/** The reasons worth a bullet: "Looks modern" is what the verdict already says. */
export function reasonLines(reasons: readonly string[] | null | undefined): string[] {
  return (reasons ?? []).filter((r) => r !== "" && r !== "Looks modern");
}

export type HealthFact = { label: string; text: string } | { label: string; yes: boolean };

/** The website facts known from the audit, in display order; unknown ones are left out. */
export function healthFacts(health: Health | null | undefined): HealthFact[] {
  if (!health) return [];
  const facts: HealthFact[] = [];
  if (typeof health.platform === "string" && health.platform !== "") facts.push({ label: "Built with", text: health.platform });
  if (typeof health.mobile_friendly === "boolean") facts.push({ label: "Mobile-friendly", yes: health.mobile_friendly });
  if (typeof health.https === "string" && (health.https as string) !== "")
    facts.push({ label: "Security", text: httpsLabels[health.https] ?? health.https });
  if (typeof health.copyright_year === "number" && health.copyright_year !== 0)
    facts.push({ label: "Copyright", text: `© ${health.copyright_year}` });
  // The back end writes a response time it could not measure as null, key kept.
  if (typeof health.response_secs === "number" && Number.isFinite(health.response_secs))
    facts.push({ label: "Load time", text: `${health.response_secs.toFixed(1)}s` });
  if (typeof health.contact_form === "boolean") facts.push({ label: "Contact form", yes: health.contact_form });
  return facts;
}

/** What the e-mail block says when the lead has no addresses; `busy` asks for the spinner. */
export function emailEmptyState(
  row: Pick<PlaceRow, "enriched_at" | "enrich_status">,
  enriching: boolean,
): { text: string; busy: boolean } {
  if (!row.enriched_at && enriching) return { text: "Looking for emails…", busy: true };
  if (row.enriched_at) {
    if (row.enrich_status === "blocked")
      return { text: "This website blocks automated checks. Try opening it yourself.", busy: false };
    if (row.enrich_status === "unreachable") return { text: "The website didn't respond.", busy: false };
    return { text: "No email address published on the website.", busy: false };
  }
  return { text: "Not checked yet.", busy: false };
}

/** What copying a person gives: "Name <email>" when the e-mail is known, else the name. */
export function personCopyText(p: Person): string {
  return p.email ? `${p.name} <${p.email}>` : p.name;
}

/** The second line under a person's name: role and e-mail, those present. */
export function personDetail(p: Person): string {
  return [p.role, p.email].filter((s): s is string => !!s).join(" · ");
}

const socialKeys = ["facebook", "instagram", "linkedin", "tiktok", "youtube", "twitter"] as const;

export function showsPhonesSocials(row: Pick<PlaceRow, "socials" | "phones">): boolean {
  const socials = row.socials ?? {};
  return !!socials.whatsapp || (row.phones?.length ?? 0) > 0 || socialKeys.some((k) => !!socials[k]);
}

export function showsMarketing(row: Pick<PlaceRow, "enriched_at" | "health">): boolean {
  return !!row.enriched_at && row.health?.site_status === "ok";
}

export interface MarketingRow {
  label: string;
  on: boolean;
  detail: string | null;
}

export function marketingRows(signals: Partial<Signals> | null | undefined): MarketingRow[] {
  const s = signals ?? {};
  return [
    { label: "Google Analytics", on: !!s.analytics, detail: null },
    { label: "Facebook / Instagram ads", on: !!s.meta_pixel, detail: "Meta Pixel installed" },
    { label: "Google Ads", on: !!s.google_ads, detail: null },
    { label: "Online booking", on: !!s.booking, detail: s.booking || null },
    { label: "Live chat", on: !!s.live_chat, detail: s.live_chat || null },
  ];
}
