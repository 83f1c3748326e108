import { useVirtualizer } from "@tanstack/react-virtual";
import clsx from "clsx";
import { ArrowDown, ArrowUp, Globe, Star } from "lucide-react";
import { memo, useCallback, useMemo, useRef, type ReactNode } from "react";
import { useToast } from "../../blocks";
import { copyText } from "../../bridge";
import type { ColumnFilter, PlaceRow } from "../../bridge/types";
import { ChannelIcons, EmailCell, ScoreBadge } from "./cells";
import { ColumnFilterButton } from "./ColumnFilterButton";
import { facetsByColumn, gridTemplate, leadColumns } from "./columns";
import type { LeadList } from "./leadList";
import { rowView } from "./rowView";

export const ROW_HEIGHT = 52;
export const OVERSCAN = 12;

export interface LeadTableProps {
  /** The rows, read through their holder (see leadList.ts): no prop or closure of the table's
   * holds a list itself. */
  list: LeadList;
  /** The list's version: a new list draws the table again. */
  version: number;
  /** The list for what the table is asked to show is on the way: the rows held are not the ones
   * asked for, so none is shown or can be reached, and "Select all" is not offered. */
  loading?: boolean;
  selected: ReadonlySet<string>;
  activeKey: string | null;
  sort: string | null;
  desc: boolean;
  enriching: boolean;
  columns: ColumnFilter[];
  onSort: (key: string) => void;
  onToggle: (key: string) => void;
  onToggleAll: () => void;
  onOpen: (row: PlaceRow) => void;
  onColumns: (cols: string[], filters: ColumnFilter[]) => void;
}

const Dash = () => <span className="text-muted">-</span>;

interface RowProps {
  row: PlaceRow;
  index: number;
  start: number;
  selected: boolean;
  active: boolean;
  enriching: boolean;
  onToggle: (key: string) => void;
  onOpen: (row: PlaceRow) => void;
  onCopy: (email: string) => void;
}

function cell(p: RowProps, id: string): ReactNode {
  const { row } = p;
  switch (id) {
    case "select":
      return (
        <input
          type="checkbox"
          aria-label={`Select ${row.name}`}
          checked={p.selected}
          onChange={() => p.onToggle(row.key)}
          className="accent-accent"
        />
      );
    case "name":
      return (
        <div className="min-w-0">
          <div className="truncate font-medium">{row.name}</div>
          <div className="truncate text-xs text-muted">{row.category}</div>
        </div>
      );
    case "score":
      return <ScoreBadge row={row} />;
    case "rating": {
      const view = rowView(row);
      if (view.rating === null) return <Dash />;
      return (
        <span className="inline-flex items-center gap-1 tabular-nums">
          <Star size={13} className="fill-warn text-warn" />
          {view.rating}
          <span className="text-xs text-muted">({view.reviews})</span>
        </span>
      );
    }
    case "phone":
      return row.phone ? <span className="truncate tabular-nums">{row.phone}</span> : <Dash />;
    case "email":
      return <EmailCell row={row} enriching={p.enriching} onCopy={p.onCopy} />;
    case "channels":
      return <ChannelIcons row={row} />;
    case "website":
      return row.website ? (
        <span className="flex min-w-0 items-center gap-1 text-accent">
          <Globe size={13} className="shrink-0" />
          <span className="truncate">{rowView(row).host}</span>
        </span>
      ) : (
        <span className="rounded-full bg-warn/12 px-2 py-0.5 text-xs font-medium text-warn">No website</span>
      );
    case "address":
      return <span className="truncate text-muted">{row.address}</span>;
    case "status": {
      const view = rowView(row);
      return <span className={clsx("rounded-full px-2 py-0.5 text-xs font-medium", view.statusTone)}>{view.status}</span>;
    }
    default:
      return null;
  }
}

// One drawn row. Drawn again only when its lead, its place, its tick or its highlight changes:
// scrolling draws the rows that come into view and moves none of the others.
const LeadRow = memo(function LeadRow(p: RowProps) {
  const { row } = p;
  return (
    <div
      role="row"
      aria-rowindex={p.index + 2}
      data-testid="lead-row"
      data-key={row.key}
      aria-selected={p.selected}
      onClick={() => p.onOpen(row)}
      className={clsx(
        "absolute inset-x-0 top-0 grid cursor-pointer items-center border-b border-border px-2 text-[13px]",
        p.active ? "bg-accent-soft/60" : "hover:bg-surface-2",
      )}
      style={{ height: ROW_HEIGHT, transform: `translateY(${p.start}px)`, gridTemplateColumns: gridTemplate }}
    >
      {leadColumns.map((c) => (
        <div
          key={c.id}
          role="cell"
          className={clsx("flex min-w-0 items-center", c.id === "select" ? "justify-center" : "px-2")}
          onClick={c.id === "select" ? (e) => e.stopPropagation() : undefined}
        >
          {cell(p, c.id)}
        </div>
      ))}
    </div>
  );
});

interface HeaderProps {
  allSelected: boolean;
  loading: boolean;
  sort: string | null;
  desc: boolean;
  columns: ColumnFilter[];
  onSort: (key: string) => void;
  onToggleAll: () => void;
  onColumns: (cols: string[], filters: ColumnFilter[]) => void;
}

const HeaderRow = memo(function HeaderRow({
  allSelected,
  loading,
  sort,
  desc,
  columns,
  onSort,
  onToggleAll,
  onColumns,
}: HeaderProps) {
  return (
    <div
      role="row"
      aria-rowindex={1}
      className="sticky top-0 z-10 grid border-b border-border bg-surface/95 px-2 text-xs font-medium tracking-wide text-muted uppercase backdrop-blur"
      style={{ gridTemplateColumns: gridTemplate }}
    >
      {leadColumns.map((c) =>
        c.id === "select" ? (
          <div key={c.id} role="columnheader" className="flex items-center justify-center">
            <input
              type="checkbox"
              aria-label="Select all"
              checked={allSelected}
              disabled={loading}
              onChange={onToggleAll}
              className="accent-accent"
            />
          </div>
        ) : (
          <div
            key={c.id}
            role="columnheader"
            aria-sort={c.sort && c.sort === sort ? (desc ? "descending" : "ascending") : undefined}
            className="group flex min-w-0 items-center gap-0.5"
          >
            <button
              type="button"
              disabled={!c.sort}
              onClick={() => c.sort && onSort(c.sort)}
              className={clsx(
                "flex min-w-0 items-center gap-1 py-2.5 pl-2 text-left uppercase disabled:cursor-default",
                c.sort && "hover:text-fg",
                c.sort && c.sort === sort && "text-fg",
              )}
            >
              <span className="truncate">{c.header}</span>
              {c.sort && c.sort === sort && (desc ? <ArrowDown size={12} /> : <ArrowUp size={12} />)}
            </button>
            <ColumnFilterButton facets={facetsByColumn[c.id]} filters={columns} onChange={onColumns} />
          </div>
        ),
      )}
    </div>
  );
});

const rowHeight = () => ROW_HEIGHT;

// Drawn again only when its props change: the project view's own changes (a letter typed in the
// search field, a menu opened) leave the table as it is until a new list arrives.
export const LeadTable = memo(function LeadTable(props: LeadTableProps) {
  const { list, version, selected, activeKey, sort, desc, enriching, columns, onToggle, onOpen } = props;
  const loading = props.loading ?? false;
  const showToast = useToast();
  const scrollRef = useRef<HTMLDivElement>(null);
  // The virtualizer works out every row's place again whenever its key function changes; one
  // function per list keeps that to once per list instead of once per scrolled frame. It reads
  // the rows through the holder (the virtualizer keeps its options, this function among them);
  // the version in its dependencies makes it a new function for a new list.
  const itemKey = useCallback((i: number) => list.rows[i].key, [list, version]);
  const virtual = useVirtualizer({
    count: list.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: rowHeight,
    overscan: OVERSCAN,
    getItemKey: itemKey,
    // Until the first measurement (and in environments that never lay out) assume a window-sized area.
    initialRect: { width: 1200, height: 800 },
  });

  const copy = useCallback(
    (email: string) => {
      copyText(email)
        .then(() => showToast(`Copied ${email}`))
        .catch(() => undefined);
    },
    [showToast],
  );

  const allSelected = useMemo(() => !loading && list.allIn(selected), [list, version, selected, loading]);

  // Strict containment: the table is as large as the area it is given, so what happens inside it
  // (rows drawn as they scroll into view) is laid out and painted without the rest of the page.
  return (
    <div
      ref={scrollRef}
      className="h-full overflow-auto contain-strict"
      role="table"
      aria-label="Leads"
      aria-rowcount={loading ? 1 : list.length + 1}
      aria-busy={loading}
      data-testid="lead-table"
    >
      <div className="min-w-[1228px]">
        <HeaderRow
          allSelected={allSelected}
          loading={loading}
          sort={sort}
          desc={desc}
          columns={columns}
          onSort={props.onSort}
          onToggleAll={props.onToggleAll}
          onColumns={props.onColumns}
        />
        {/* While loading, the rows held stay where they are under a cover that hides them and
            takes every press: taking them down and drawing every row of the new list afresh, or
            hiding each of them, made each change of filter slower. Inert, the rows under it take
            no focus and no key either: Tab passes them by and Space ticks no lead out of sight. */}
        {loading && (
          <div className="sticky top-10 z-10 h-0">
            <div className="h-[200vh] bg-surface p-10 text-center text-sm text-muted" data-testid="lead-loading">
              Loading leads…
            </div>
          </div>
        )}
        <div
          className="relative"
          style={{ height: virtual.getTotalSize() }}
          aria-hidden={loading || undefined}
          inert={loading || undefined}
        >
          {virtual.getVirtualItems().map((item) => {
            const row = list.rows[item.index];
            return (
              <LeadRow
                key={item.key}
                row={row}
                index={item.index}
                start={item.start}
                selected={selected.has(row.key)}
                active={row.key === activeKey}
                enriching={enriching}
                onToggle={onToggle}
                onOpen={onOpen}
                onCopy={copy}
              />
            );
          })}
        </div>
      </div>
    </div>
  );
});
