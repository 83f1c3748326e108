// The lead list's controls turned into the filter the back end reads, and the small rules
// around it (sorting, the export's file name and filter).
import type { ColumnFilter, FilterCounts, PlaceFilter } from "../../bridge/types";

export type QuickKey = "all" | "hot" | "missing" | "has" | "phone" | "email" | "whatsapp" | "ads";

export const quickFilters: readonly { key: QuickKey; label: string; count: keyof FilterCounts }[] = [
  { key: "all", label: "All", count: "all" },
  { key: "hot", label: "Hot leads", count: "hot" },
  { key: "missing", label: "No website", count: "no_website" },
  { key: "has", label: "Has website", count: "has_website" },
  { key: "phone", label: "Has phone", count: "has_phone" },
  { key: "email", label: "Has email", count: "has_email" },
  { key: "whatsapp", label: "WhatsApp", count: "has_whatsapp" },
  { key: "ads", label: "Runs ads", count: "runs_ads" },
];

export const ratingOptions = [
  ["", "Any rating"],
  ["3", "3.0+ stars"],
  ["4", "4.0+ stars"],
  ["4.5", "4.5+ stars"],
] as const;

export interface LeadControls {
  search: string;
  quick: QuickKey;
  minRating: string;
  category: string;
  status: string;
  runId: number | null;
  columns: ColumnFilter[];
  sort: string | null;
  desc: boolean;
}

export const emptyControls = (): Omit<LeadControls, "sort" | "desc"> => ({
  search: "",
  quick: "all",
  minRating: "",
  category: "",
  status: "",
  runId: null,
  columns: [],
});

/** The filter of the lead list: always all fourteen keys, in the order the back end lists them. */
export function buildLeadFilter(c: LeadControls): PlaceFilter {
  return {
    search: c.search === "" ? null : c.search,
    website: c.quick === "missing" ? "missing" : c.quick === "has" ? "has" : null,
    has_phone: c.quick === "phone",
    has_email: c.quick === "email",
    has_whatsapp: c.quick === "whatsapp",
    runs_ads: c.quick === "ads",
    min_lead_score: c.quick === "hot" ? 50 : null,
    min_rating: c.minRating === "" ? null : Number(c.minRating),
    category: c.category === "" ? null : c.category,
    status: c.status === "" ? null : c.status,
    run_id: c.runId,
    columns: c.columns,
    sort: c.sort,
    desc: c.desc,
  };
}

export function filtersActive(c: LeadControls): boolean {
  return (
    c.search !== "" ||
    c.quick !== "all" ||
    c.minRating !== "" ||
    c.category !== "" ||
    c.status !== "" ||
    c.runId !== null ||
    c.columns.length > 0
  );
}

/**
 * A press on a sortable header: the same key flips the direction; a new key starts descending
 * only for the counts where "most" is what one looks for first.
 */
export function nextSort(current: { sort: string | null; desc: boolean }, key: string): { sort: string; desc: boolean } {
  if (current.sort === key) return { sort: key, desc: !current.desc };
  return { sort: key, desc: key === "review_count" || key === "rating" };
}

/** The column filters after a popover was applied: the group's old ones replaced by its new ones. */
export function replaceColumns(current: ColumnFilter[], cols: string[], next: ColumnFilter[]): ColumnFilter[] {
  return [...current.filter((f) => !cols.includes(f.col)), ...next];
}

/** The suggested export file: the project name reduced to safe characters. */
export function exportFileName(projectName: string): string {
  const base = projectName.replace(/[^A-Za-z0-9_ -]+/g, "").trim();
  return `${base || "leads"}.xlsx`;
}

/** Selected leads are exported exactly, whatever the other filters would hide. */
export function exportFilter(selection: ReadonlySet<string>, leadFilter: PlaceFilter): PlaceFilter {
  if (selection.size === 0) return leadFilter;
  return { keys: [...selection], sort: leadFilter.sort ?? null, desc: leadFilter.desc ?? true };
}
