// The lead list a project view shows, kept in one holder that lives as long as the view. The
// table, "select all" and the detail panel read the rows through the holder when they need them,
// so no render's props, callbacks or memos hold a list itself.
//
// React keeps earlier renders around for a while: the props of a component's previous render,
// the closures a DOM node was last given, a virtualizer's options. Each of those that held the
// array itself kept a whole list alive after a newer reply had replaced it, two or three lists
// at a time, a few hundred megabytes each at 100,000 leads. Through the holder they keep only the
// holder, and a replaced list is garbage as soon as it is replaced.
import type { PlaceRow } from "../../bridge/types";

const EMPTY: readonly PlaceRow[] = Object.freeze([]);

export class LeadList {
  private current: readonly PlaceRow[] = EMPTY;
  private shown = 0;

  /** A list holding these rows, for tests and one-off tables. */
  static of(rows: readonly PlaceRow[]): LeadList {
    const list = new LeadList();
    list.replace(rows);
    return list;
  }

  get rows(): readonly PlaceRow[] {
    return this.current;
  }

  get length(): number {
    return this.current.length;
  }

  /** Changes with every list: what is drawn from the list is drawn again when it changes. */
  get version(): number {
    return this.shown;
  }

  /** Replaces the list; the previous one is referenced from nowhere after this. */
  replace(rows: readonly PlaceRow[]): number {
    this.current = rows;
    this.shown += 1;
    return this.shown;
  }

  /** Lets go of the list: the holder is empty until the next `replace`. */
  drop(): void {
    this.replace(EMPTY);
  }

  /** The row of a key, if the list has it. */
  find(key: string): PlaceRow | undefined {
    return this.current.find((r) => r.key === key);
  }

  keys(): string[] {
    return this.current.map((r) => r.key);
  }

  /** True when the list is not empty and every row of it is in `selected`. */
  allIn(selected: ReadonlySet<string>): boolean {
    const rows = this.current;
    return rows.length > 0 && selected.size >= rows.length && rows.every((r) => selected.has(r.key));
  }
}
