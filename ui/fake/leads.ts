// Leads for the fake back end: a deterministic generator, and the lead query, counts and
// categories worked out over stored rows the way the store answers them.
import type { CategoryCount, ColumnFilter, FilterCounts, PlaceFilter, PlaceRow } from "../bridge/types";

const firstWords = ["Smile", "Bright", "Harbour", "Oak", "Summit", "Pearl", "Cedar", "Lotus", "Atlas", "Nova", "Maple", "Coral"];
const secondWords = ["Dental", "Family Dental", "Dentistry", "Orthodontics", "Dental Care", "Tooth Studio"];
const categoryNames = ["Dentist", "Dentist", "Cosmetic dentist", "Orthodontist", "Dental clinic", "Emergency dental service"];
const streets = ["Main Rd", "Long St", "Kloof St", "Bree St", "Beach Rd", "Victoria Rd"];
const statuses = ["new", "new", "new", "contacted", "won", "ignored"];

/** Lead number `i` (0-based) of a generated project: every kind of row the table draws occurs. */
export function makeLead(i: number, runId: number | null = null, time = "2026-03-01T12:00:00Z"): PlaceRow {
  const name = `${firstWords[i % firstWords.length]} ${secondWords[Math.floor(i / firstWords.length) % secondWords.length]} ${i + 1}`;
  const hasSite = i % 5 !== 0;
  const domain = `${name.toLowerCase().replace(/[^a-z0-9]+/g, "")}.co.za`;
  const checked = hasSite && i % 3 !== 0;
  const email = checked && i % 2 === 0 ? (i % 4 === 0 ? `info${i}@gmail.com` : `hello@${domain}`) : "";
  const category = categoryNames[i % categoryNames.length];
  const score = !hasSite ? 100 : checked ? (i * 37) % 101 : null;
  const socials: PlaceRow["socials"] = {};
  if (i % 4 === 1) socials.facebook = `https://www.facebook.com/${domain}`;
  if (i % 6 === 2) socials.instagram = `https://instagram.com/${domain}`;
  if (i % 7 === 3) socials.whatsapp = `+27 (21) 555-${String(1000 + (i % 9000)).padStart(4, "0")}`;
  return {
    key: `place-${i + 1}`,
    name,
    category,
    categories: [category],
    rating: i % 11 === 0 ? null : Math.round((3 + ((i * 7) % 21) / 10) * 10) / 10,
    review_count: i % 11 === 0 ? null : (i * 13) % 1500,
    address: `${(i % 200) + 1} ${streets[i % streets.length]}, Cape Town`,
    phone: i % 9 === 4 ? "" : `021 555 ${String(i % 10000).padStart(4, "0")}`,
    phone_intl: i % 9 === 4 ? "" : `+27 21 555 ${String(i % 10000).padStart(4, "0")}`,
    website: hasSite ? `https://www.${domain}/` : "",
    url: `https://www.google.com/maps/place/?q=place_id:${i + 1}`,
    email,
    emails: email ? [email, ...(i % 8 === 0 ? [`bookings@${domain}`, `admin@${domain}`] : [])] : [],
    email_source: email ? `https://www.${domain}/contact` : "",
    enriched_at: checked ? time : null,
    enrich_status: checked ? (email ? "found" : i % 5 === 1 ? "blocked" : "not_found") : null,
    status: statuses[i % statuses.length],
    note: "",
    reviews: [],
    first_run: runId,
    updated_at: time,
    do_not_contact: false,
    contact_url: "",
    people: [],
    phones: [],
    socials,
    signals: { analytics: i % 3 === 1, meta_pixel: i % 10 === 1, google_ads: i % 15 === 1, ...(i % 12 === 5 ? { booking: "Calendly" } : {}) },
    health: null,
    lead_score: score,
    lead_reasons: score === null ? [] : hasSite ? ["Not mobile-friendly"] : ["No website"],
  };
}

const norm = (s: string) => s.toLowerCase();
const contains = (hay: string, needle: string) => norm(hay).includes(norm(needle.trim()));
const runsAds = (r: PlaceRow) => !!(r.signals?.meta_pixel || r.signals?.google_ads);

function columnValue(r: PlaceRow, col: string): string | number | null {
  switch (col) {
    case "name":
      return r.name;
    case "phone":
      return r.phone;
    case "email":
      return r.email;
    case "website":
      return r.website;
    case "address":
      return r.address;
    case "category":
      return r.categories.join(", ");
    case "rating":
      return r.rating;
    case "score":
      return r.lead_score;
    case "reviews":
      return r.review_count;
    case "status":
      return r.status;
    case "email_check":
      return r.enrich_status ?? "unchecked";
    default:
      return null;
  }
}

function hasChannel(r: PlaceRow, ch: string): boolean {
  switch (ch) {
    case "facebook":
    case "instagram":
      return !!r.socials[ch] || r.website.includes(`${ch}.com`);
    case "linkedin":
    case "twitter":
    case "tiktok":
    case "youtube":
    case "whatsapp":
      return !!r.socials[ch];
    case "ads":
      return runsAds(r);
    case "booking":
    case "live_chat":
      return !!r.signals[ch];
    default:
      return true;
  }
}

function matchesColumn(r: PlaceRow, f: ColumnFilter): boolean {
  if (f.col === "channels") return f.op !== "any_of" || f.values.every((v) => hasChannel(r, v));
  const v = columnValue(r, f.col);
  switch (f.op) {
    case "contains":
      return f.value.trim() === "" || contains(String(v ?? ""), f.value);
    case "not_contains":
      return f.value.trim() === "" || !contains(String(v ?? ""), f.value);
    case "empty":
      return v === null || v === "";
    case "not_empty":
      return !(v === null || v === "");
    case "between":
      if (typeof v !== "number") return f.min === null && f.max === null;
      return (f.min === null || v >= f.min) && (f.max === null || v <= f.max);
    case "any_of":
      return f.values.includes(String(v));
  }
}

const sortValue = (r: PlaceRow, key: string, index: number): string | number | null => {
  switch (key) {
    case "name":
    case "email":
    case "address":
    case "website":
    case "category":
    case "status": {
      const s = (r as unknown as Record<string, string>)[key];
      return s ? s.toLowerCase() : null;
    }
    case "rating":
    case "review_count":
    case "lead_score":
      return r[key];
    default:
      return index;
  }
};

/** The stored rows (oldest first) that match, in the filter's order; leads without a value last. */
export function queryLeads(stored: PlaceRow[], f: PlaceFilter = {}): { rows: PlaceRow[]; total: number } {
  const search = f.search?.trim() ?? "";
  const keys = f.keys ? new Set(f.keys) : null;
  const matched = stored
    .map((r, index) => ({ r, index }))
    .filter(({ r }) => {
      if (keys && !keys.has(r.key)) return false;
      if (search && ![r.name, r.address, r.phone, r.website, r.categories.join(", ")].some((t) => contains(t, search)))
        return false;
      if (f.website === "has" && !r.website) return false;
      if (f.website === "missing" && r.website) return false;
      if (f.has_phone && !r.phone) return false;
      if (f.has_email && !r.email) return false;
      if (f.has_whatsapp && !r.socials.whatsapp) return false;
      if (f.runs_ads && !runsAds(r)) return false;
      if (f.min_lead_score != null && (r.lead_score ?? -1) < f.min_lead_score) return false;
      if (f.min_rating != null && (r.rating ?? -1) < f.min_rating) return false;
      if (f.min_reviews != null && (r.review_count ?? -1) < f.min_reviews) return false;
      if (f.category != null && !r.categories.includes(f.category)) return false;
      if (f.status != null && r.status !== f.status) return false;
      if (f.run_id != null && r.first_run !== f.run_id) return false;
      return (f.columns ?? []).every((c) => matchesColumn(r, c));
    });
  const key = f.sort ?? "created_at";
  const dir = (f.desc ?? false) ? -1 : 1;
  matched.sort((a, b) => {
    const va = sortValue(a.r, key, a.index);
    const vb = sortValue(b.r, key, b.index);
    if (va === null || vb === null) return va === vb ? a.index - b.index : va === null ? 1 : -1;
    if (va < vb) return -dir;
    if (va > vb) return dir;
    return a.index - b.index;
  });
  return { rows: matched.map((m) => m.r), total: matched.length };
}

export function countLeads(rows: PlaceRow[]): FilterCounts {
  const n = (fn: (r: PlaceRow) => boolean) => rows.filter(fn).length;
  return {
    all: rows.length,
    has_website: n((r) => !!r.website),
    no_website: n((r) => !r.website),
    has_phone: n((r) => !!r.phone),
    has_email: n((r) => !!r.email),
    hot: n((r) => (r.lead_score ?? -1) >= 50),
    has_whatsapp: n((r) => !!r.socials.whatsapp),
    runs_ads: n(runsAds),
  };
}

export function leadCategories(rows: PlaceRow[]): CategoryCount[] {
  const m = new Map<string, number>();
  for (const r of rows) for (const c of r.categories) m.set(c, (m.get(c) ?? 0) + 1);
  return [...m.entries()].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
}
