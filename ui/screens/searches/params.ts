import type { SearchParams } from "../../bridge/types";

export type CoverageId = "quick" | "thorough" | "max";

export const coverageOptions: readonly { id: CoverageId; grid: number; title: string; description: string }[] = [
  { id: "quick", grid: 1, title: "Quick", description: "One search. Up to ~120 places in under a minute." },
  {
    id: "thorough",
    grid: 3,
    title: "Thorough",
    description: "Splits the area into 9 parts. Finds hundreds, takes several minutes.",
  },
  {
    id: "max",
    grid: 5,
    title: "Maximum",
    description: "25 parts, zooming into busy spots. Best coverage for a whole city; can take 30+ min.",
  },
];

export const placeTypeSuggestions = [
  "attorneys",
  "accountants",
  "dentists",
  "plumbers",
  "electricians",
  "restaurants",
  "cafes",
  "real estate agents",
  "web design agency",
  "digital marketing agency",
  "hair salons",
  "physiotherapists",
];

/** The project's own categories first (lower-cased), then the built-in ones, each entry once. */
export function suggestions(categories: string[]): string[] {
  return [...new Set([...categories.map((c) => c.toLowerCase()), ...placeTypeSuggestions])];
}

/**
 * The place limit as the back end reads it: a whole number, 0 for none. A fraction that got past
 * the field's check (the field is only checked while shown) is cut to its whole part rather than
 * sent as a number the back end refuses.
 */
export function stopAfterValue(text: string): number {
  const n = Number(text.trim());
  if (!Number.isFinite(n) || n <= 0) return 0;
  return Math.min(Math.floor(n), 2 ** 31 - 1);
}

export interface DialogValues {
  what: string;
  where: string;
  coverage: CoverageId;
  stopAfter: string;
  workers: number;
  splitDepth: number;
}

export function searchParams(v: DialogValues): SearchParams {
  return {
    placeType: v.what,
    location: v.where,
    grid: coverageOptions.find((c) => c.id === v.coverage)?.grid ?? 1,
    max: stopAfterValue(v.stopAfter),
    workers: v.workers,
    splitDepth: v.splitDepth,
  };
}

/** "dental clinic" → "Dental Clinic". */
export const titleCase = (s: string) => s.replace(/(^|\s)(\S)/g, (_m, sp: string, c: string) => sp + c.toUpperCase());
