import { useCallback, useEffect, useRef, useState } from "react";
import { useToast } from "../../blocks";
import { api, errorText } from "../../bridge";
import type { CategoryCount, FilterCounts, PlaceFilter, PlacePage } from "../../bridge/types";
import { LeadList } from "./leadList";

export const SEARCH_DEBOUNCE_MS = 200;

export interface LeadListRead {
  /** The holder of the rows shown; it lives as long as the view. */
  list: LeadList;
  /** Changes with every list the holder takes. */
  listVersion: number;
  /** Whether the list in the holder was read for the project and filter in view. */
  current: boolean;
  /** Why the list for the project and filter in view could not be shown, or null. */
  failed: string | null;
  /** The number of leads matching the filter in view; null while it is not known. */
  total: number | null;
  counts: FilterCounts | null;
  categories: CategoryCount[];
  /** Reads the list in view again (one query at a time, see below). */
  runQuery: () => Promise<void>;
}

/**
 * The lead list of a project view: read for the project and filter in view, again when they or
 * the frame's refresh key change, one query at a time. `search` is the search box's text as
 * typed: while it is not empty a change waits for a pause in the typing.
 */
export function useLeadList(
  projectId: number,
  leadFilter: PlaceFilter,
  search: string,
  refreshKey: number,
): LeadListRead {
  const showToast = useToast();

  // The list itself lives in its holder; the state is its version (see leadList.ts). `shown` is
  // what the list in the holder was read for (the project and filter, see `listKey`) and its
  // total; `failure` a read that failed, under the same kind of key.
  const [list] = useState(() => new LeadList());
  const [listVersion, setListVersion] = useState(0);
  const [shown, setShown] = useState<{ key: string; total: number } | null>(null);
  const [failure, setFailure] = useState<{ key: string; text: string } | null>(null);
  const [counts, setCounts] = useState<FilterCounts | null>(null);
  const [categories, setCategories] = useState<CategoryCount[]>([]);

  // Compared as text: a query is due when the filter's content changes, not its identity.
  const filterKey = JSON.stringify(leadFilter);
  // What the list in view must have been read for. A list read for another key is not shown:
  // until the list of this key arrives the table says it is loading, and nothing offers to act
  // on the rows shown before.
  const listKey = `${projectId}\u0000${filterKey}`;
  const current = shown !== null && shown.key === listKey;
  const failed = failure !== null && failure.key === listKey ? failure.text : null;
  const total = current ? shown.total : failed !== null ? 0 : null;

  // Async replies read the newest values through refs.
  const projectIdRef = useRef(projectId);
  projectIdRef.current = projectId;
  const filterRef = useRef(leadFilter);
  filterRef.current = leadFilter;
  const listKeyRef = useRef(listKey);
  listKeyRef.current = listKey;
  const shownKeyRef = useRef<string | null>(null);
  const toastRef = useRef(showToast);
  toastRef.current = showToast;
  // A view that goes (another project opened) lets go of its list at once, not when whatever
  // still refers to its holder is collected: at 100,000 leads a list is a few hundred megabytes.
  const gone = useRef(false);
  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
      list.drop();
    };
  }, [list]);

  // Reads the list for the key in view, with the chip counts and categories beside it. Its
  // reply is read only if that key is still the one in view when it arrives: a list for another
  // filter (or for a view that is gone) is never even read.
  const queryOnce = useCallback(async () => {
    const key = listKeyRef.current;
    const pid = projectIdRef.current;
    setFailure((f) => (f !== null && f.key !== key ? null : f));
    try {
      const [reply, c, cats] = await Promise.all([
        api.queryPlaces(pid, filterRef.current),
        api.filterCounts(pid),
        api.categories(pid),
      ]);
      if (gone.current || key !== listKeyRef.current) return;
      // The list in view goes before the new one is read: reading a list is the page's largest
      // allocation, and the collector can give it the old list's memory. Nothing is drawn
      // between the two, so the table never sees the empty holder.
      const dropped = reply.ok;
      if (dropped) list.drop();
      let page: PlacePage;
      try {
        page = reply.read();
      } catch (e) {
        if (dropped) {
          // A list that arrived and could not be read: the table says so instead of showing a
          // list that no longer changes.
          setListVersion(list.version);
          shownKeyRef.current = null;
          setShown(null);
        }
        throw e;
      }
      setListVersion(list.replace(page.rows));
      shownKeyRef.current = key;
      setShown({ key, total: page.total });
      setFailure(null);
      setCounts(c);
      setCategories(cats);
    } catch (e) {
      if (gone.current || key !== listKeyRef.current) return;
      // A failed read again of the list in view leaves it shown; any other shows the failure
      // in its place.
      if (shownKeyRef.current !== key) setFailure({ key, text: `The leads could not be shown: ${errorText(e)}` });
      toastRef.current(errorText(e), "error");
    }
  }, [list]);

  // One query at a time: the back end answers commands one after another, so a query sent while
  // one runs only waits behind it, and refreshes asked for faster than lists are answered (every
  // 1.5 s while a search adds leads to a large project) would pile up ahead of every other
  // command. Asked for while one runs, the next is sent once, when it ends, for what is in view
  // then.
  const querying = useRef(false);
  const queryAgain = useRef(false);
  const runQuery = useCallback(async () => {
    if (querying.current) {
      queryAgain.current = true;
      return;
    }
    querying.current = true;
    try {
      do {
        queryAgain.current = false;
        await queryOnce();
      } while (queryAgain.current && !gone.current);
    } finally {
      querying.current = false;
    }
  }, [queryOnce]);

  useEffect(() => {
    // Without search text the query goes at once, before the page draws the change (the table
    // saying it is loading): the back end answers while the page draws.
    if (search === "") {
      void runQuery();
      return;
    }
    const t = setTimeout(() => void runQuery(), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(t);
  }, [filterKey, projectId, refreshKey, runQuery, search]);

  return { list, listVersion, current, failed, total, counts, categories, runQuery };
}
