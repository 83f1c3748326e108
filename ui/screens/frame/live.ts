import type { CellEvent, EnrichProgress, PlaceEvent, SearchProgress } from "../../bridge/types";

export interface LiveEnrich {
  done: number;
  total: number;
  found: number;
  hot: number;
  phase: "http" | "browser";
}

export interface LiveRunState {
  stage: "search" | "reviews";
  done: number;
  total: number | null;
  newCount: number;
  recent: PlaceEvent[];
  warnings: string[];
  cells: { done: number; split: number; failed: number; started: number };
  enrich: LiveEnrich | null;
  recentEmails: { name: string; email: string }[];
}

export type LiveMap = ReadonlyMap<number, LiveRunState>;

const RECENT_MAX = 6;

export function initialLiveRunState(): LiveRunState {
  return {
    stage: "search",
    done: 0,
    total: null,
    newCount: 0,
    recent: [],
    warnings: [],
    cells: { done: 0, split: 0, failed: 0, started: 0 },
    enrich: null,
    recentEmails: [],
  };
}

/** Returns a new map with run `id`'s state replaced by `change` of it (a fresh state when absent). */
export function updateLive(map: LiveMap, id: number, change: (s: LiveRunState) => LiveRunState): Map<number, LiveRunState> {
  const next = new Map(map);
  next.set(id, change(map.get(id) ?? initialLiveRunState()));
  return next;
}

export const onPlace = (p: PlaceEvent) => (s: LiveRunState): LiveRunState => ({
  ...s,
  newCount: s.newCount + (p.is_new ? 1 : 0),
  recent: [p, ...s.recent].slice(0, RECENT_MAX),
});

export const onProgress = (p: SearchProgress) => (s: LiveRunState): LiveRunState => ({
  ...s,
  stage: p.stage,
  done: p.done,
  total: p.total ?? null,
});

export const onEnrich = (p: EnrichProgress) => (s: LiveRunState): LiveRunState => ({
  ...s,
  enrich: {
    done: p.done,
    total: p.total,
    found: p.found,
    phase: p.phase,
    hot: (s.enrich?.hot ?? 0) + ((p.lead_score ?? 0) >= 50 ? 1 : 0),
  },
  recentEmails: p.email ? [{ name: p.name, email: p.email }, ...s.recentEmails].slice(0, RECENT_MAX) : s.recentEmails,
});

export const onWarning = (message: string) => (s: LiveRunState): LiveRunState => ({
  ...s,
  warnings: [...s.warnings, message],
});

export const onCell = (p: CellEvent) => (s: LiveRunState): LiveRunState =>
  p.status in s.cells ? { ...s, cells: { ...s.cells, [p.status]: s.cells[p.status] + 1 } } : s;
