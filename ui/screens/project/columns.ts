// What the lead table shows and how its column filters are described. Pure data and functions,
// shared with the lead detail panel and the project view's row of filter chips.
import { leadStatuses, statusLabel } from "../../bridge/constants";
import type { ColumnFilter, PlaceRow } from "../../bridge/types";

export interface LeadColumn {
  id: string;
  header: string;
  width: string;
  sort: string | null;
}

export const leadColumns: readonly LeadColumn[] = [
  { id: "select", header: "", width: "40px", sort: null },
  { id: "name", header: "Business", width: "minmax(200px,2fr)", sort: "name" },
  { id: "score", header: "Score", width: "72px", sort: "lead_score" },
  // Rating sorts by the number of reviews: a 5.0 from two reviews says little.
  { id: "rating", header: "Rating", width: "110px", sort: "review_count" },
  { id: "phone", header: "Phone", width: "140px", sort: null },
  { id: "email", header: "Email", width: "minmax(170px,1.2fr)", sort: "email" },
  { id: "channels", header: "Channels", width: "130px", sort: null },
  { id: "website", header: "Website", width: "minmax(130px,1fr)", sort: "website" },
  { id: "address", header: "Address", width: "minmax(120px,1fr)", sort: "address" },
  { id: "status", header: "Status", width: "100px", sort: "status" },
];

export const gridTemplate = leadColumns.map((c) => c.width).join(" ");

export interface QuickFilter {
  label: string;
  filter: ColumnFilter;
}

export interface FacetOption {
  value: string;
  label: string;
}

export type Facet =
  | { kind: "text"; col: string; label: string; quick?: QuickFilter[] }
  | { kind: "range"; col: string; label: string; step: number }
  | { kind: "list"; col: string; label: string; options: FacetOption[]; all?: boolean };

const GMAIL = "@gmail.";

export const facetsByColumn: Record<string, Facet[]> = {
  name: [
    { kind: "text", col: "name", label: "Business name" },
    { kind: "text", col: "category", label: "Category" },
  ],
  score: [{ kind: "range", col: "score", label: "Score", step: 1 }],
  rating: [
    { kind: "range", col: "rating", label: "Rating", step: 0.1 },
    { kind: "range", col: "reviews", label: "Reviews", step: 1 },
  ],
  phone: [{ kind: "text", col: "phone", label: "Phone" }],
  email: [
    {
      kind: "text",
      col: "email",
      label: "Email",
      quick: [
        { label: "Gmail", filter: { col: "email", op: "contains", value: GMAIL } },
        { label: "Not Gmail", filter: { col: "email", op: "not_contains", value: GMAIL } },
      ],
    },
    {
      kind: "list",
      col: "email_check",
      label: "Website check",
      options: [
        { value: "unchecked", label: "Not checked yet" },
        { value: "found", label: "Email found" },
        { value: "not_found", label: "None found" },
        { value: "social_only", label: "Social page only" },
        { value: "blocked", label: "Site blocks checks" },
        { value: "unreachable", label: "Site unreachable" },
      ],
    },
  ],
  channels: [
    {
      kind: "list",
      col: "channels",
      label: "Has all of",
      all: true,
      options: [
        { value: "facebook", label: "Facebook" },
        { value: "instagram", label: "Instagram" },
        { value: "linkedin", label: "LinkedIn" },
        { value: "twitter", label: "X (Twitter)" },
        { value: "tiktok", label: "TikTok" },
        { value: "youtube", label: "YouTube" },
        { value: "whatsapp", label: "WhatsApp" },
        { value: "ads", label: "Runs ads" },
        { value: "booking", label: "Online booking" },
        { value: "live_chat", label: "Live chat" },
      ],
    },
  ],
  website: [
    {
      kind: "text",
      col: "website",
      label: "Website",
      quick: [
        { label: "Facebook page", filter: { col: "website", op: "contains", value: "facebook.com" } },
        { label: "Instagram page", filter: { col: "website", op: "contains", value: "instagram.com" } },
        { label: "Has a website", filter: { col: "website", op: "not_empty" } },
        { label: "No website", filter: { col: "website", op: "empty" } },
      ],
    },
  ],
  address: [{ kind: "text", col: "address", label: "Address" }],
  status: [
    {
      kind: "list",
      col: "status",
      label: "Status",
      options: leadStatuses.map((s) => ({ value: s, label: statusLabel(s) })),
    },
  ],
};

export function facetByCol(col: string): Facet | undefined {
  for (const group of Object.values(facetsByColumn)) {
    const f = group.find((x) => x.col === col);
    if (f) return f;
  }
  return undefined;
}

export const textOperatorLabels = [
  ["contains", "contains"],
  ["not_contains", "doesn't contain"],
  ["empty", "is empty"],
  ["not_empty", "isn't empty"],
] as const;

export type TextOp = (typeof textOperatorLabels)[number][0];

const textOpLabel = (op: string) => textOperatorLabels.find(([k]) => k === op)?.[1] ?? op;

/** Whether a pending filter would change the result; blank texts and empty ranges do not. */
export function isEffectiveFilter(f: ColumnFilter | null | undefined): f is ColumnFilter {
  if (!f) return false;
  switch (f.op) {
    case "contains":
    case "not_contains":
      return f.value.trim() !== "";
    case "between":
      return f.min !== null || f.max !== null;
    case "any_of":
      return f.values.length > 0;
    case "empty":
    case "not_empty":
      return true;
    default:
      return false;
  }
}

/** The chip text of an applied column filter. */
export function describeColumnFilter(f: ColumnFilter): string {
  const facet = facetByCol(f.col);
  const label = facet?.label ?? f.col;
  switch (f.op) {
    case "contains":
    case "not_contains":
      return `${label} ${textOpLabel(f.op)} "${f.value}"`;
    case "empty":
    case "not_empty":
      return `${label} ${textOpLabel(f.op)}`;
    case "between":
      if (f.min !== null && f.max !== null) return `${label} ${f.min}–${f.max}`;
      if (f.max !== null) return `${label} ≤ ${f.max}`;
      return `${label} ≥ ${f.min}`;
    case "any_of": {
      const names = f.values.map((v) =>
        facet?.kind === "list" ? (facet.options.find((o) => o.value === v)?.label ?? v) : v,
      );
      if (f.col === "channels") return `Has ${names.join(" + ")}`;
      return `${label}: ${names.join(", ")}`;
    }
  }
}

/** Colour classes of a lead score: the higher, the more the business needs a new site. */
export function scoreTone(score: number): string {
  if (score >= 80) return "bg-bad/12 text-bad";
  if (score >= 50) return "bg-warn/12 text-warn";
  if (score >= 20) return "bg-surface-2 text-fg";
  return "bg-surface-2 text-muted";
}

export interface ChannelBadge {
  key: "whatsapp" | "facebook" | "instagram" | "linkedin" | "tiktok" | "youtube" | "twitter";
  badge: string;
  name: string;
  className: string;
}

export const channelBadges: readonly ChannelBadge[] = [
  { key: "whatsapp", badge: "WA", name: "WhatsApp", className: "bg-[#25D366]/15 text-[#128C4A] dark:text-[#4ADE80]" },
  { key: "facebook", badge: "f", name: "Facebook", className: "bg-[#1877F2]/12 text-[#1877F2] font-bold" },
  { key: "instagram", badge: "IG", name: "Instagram", className: "bg-[#E1306C]/12 text-[#E1306C]" },
  { key: "linkedin", badge: "in", name: "LinkedIn", className: "bg-[#0A66C2]/12 text-[#0A66C2] font-bold" },
  { key: "tiktok", badge: "TT", name: "TikTok", className: "bg-fg/10 text-fg" },
  { key: "youtube", badge: "YT", name: "YouTube", className: "bg-[#FF0000]/10 text-[#EE0000]" },
  { key: "twitter", badge: "X", name: "X (Twitter)", className: "bg-fg/10 text-fg" },
];

const CLICK_TO_CHAT = "https://wa.me";

/** Where a channel badge leads: a chat link for WhatsApp numbers, else the stored profile link. */
export function channelLink(key: string, value: string): string {
  if (key === "whatsapp") return `${CLICK_TO_CHAT}/${value.replace(/\D/g, "")}`;
  return value;
}

export function adsLabel(row: Pick<PlaceRow, "signals">): string {
  const parts: string[] = [];
  if (row.signals?.meta_pixel) parts.push("Meta Pixel (Facebook/Instagram ads)");
  if (row.signals?.google_ads) parts.push("Google Ads");
  return `Runs ads: ${parts.join(", ")}`;
}

export const statusTones: Record<string, string> = {
  new: "bg-surface-2 text-muted",
  contacted: "bg-accent-soft text-accent",
  won: "bg-good/12 text-good",
  ignored: "bg-surface-2 text-muted line-through",
};
