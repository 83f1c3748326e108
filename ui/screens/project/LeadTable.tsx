import { useVirtualizer } from "@tanstack/react-virtual";
import clsx from "clsx";
import { ArrowDown, ArrowUp, Globe, Star } from "lucide-react";
import { useRef, type ReactNode } from "react";
import { useToast } from "../../blocks";
import { copyText, displayHost, statusLabel } from "../../bridge";
import type { ColumnFilter, PlaceRow } from "../../bridge/types";
import { ChannelIcons, EmailCell, ScoreBadge } from "./cells";
import { ColumnFilterButton } from "./ColumnFilterButton";
import { facetsByColumn, gridTemplate, leadColumns, statusTones } from "./columns";

export const ROW_HEIGHT = 52;
export const OVERSCAN = 12;

export interface LeadTableProps {
  rows: PlaceRow[];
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

export function LeadTable(props: LeadTableProps) {
  const { rows, selected, activeKey, sort, desc, enriching, columns } = props;
  const showToast = useToast();
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtual = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    getItemKey: (i) => rows[i].key,
    // Until the first measurement (and in environments that never lay out) assume a window-sized area.
    initialRect: { width: 1200, height: 800 },
  });

  const copy = (email: string) => {
    copyText(email)
      .then(() => showToast(`Copied ${email}`))
      .catch(() => undefined);
  };

  const allSelected = rows.length > 0 && rows.every((r) => selected.has(r.key));

  const cell = (row: PlaceRow, id: string): ReactNode => {
    switch (id) {
      case "select":
        return (
          <input
            type="checkbox"
            aria-label={`Select ${row.name}`}
            checked={selected.has(row.key)}
            onChange={() => props.onToggle(row.key)}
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
      case "rating":
        if (row.rating === null || row.rating === undefined) return <Dash />;
        return (
          <span className="inline-flex items-center gap-1 tabular-nums">
            <Star size={13} className="fill-warn text-warn" />
            {row.rating.toFixed(1)}
            <span className="text-xs text-muted">({(row.review_count ?? 0).toLocaleString()})</span>
          </span>
        );
      case "phone":
        return row.phone ? <span className="truncate tabular-nums">{row.phone}</span> : <Dash />;
      case "email":
        return <EmailCell row={row} enriching={enriching} onCopy={copy} />;
      case "channels":
        return <ChannelIcons row={row} />;
      case "website":
        return row.website ? (
          <span className="flex min-w-0 items-center gap-1 text-accent">
            <Globe size={13} className="shrink-0" />
            <span className="truncate">{displayHost(row.website)}</span>
          </span>
        ) : (
          <span className="rounded-full bg-warn/12 px-2 py-0.5 text-xs font-medium text-warn">No website</span>
        );
      case "address":
        return <span className="truncate text-muted">{row.address}</span>;
      case "status":
        return (
          <span className={clsx("rounded-full px-2 py-0.5 text-xs font-medium", statusTones[row.status])}>
            {statusLabel(row.status)}
          </span>
        );
      default:
        return null;
    }
  };

  return (
    <div
      ref={scrollRef}
      className="h-full overflow-auto"
      role="table"
      aria-label="Leads"
      aria-rowcount={rows.length + 1}
      data-testid="lead-table"
    >
      <div className="min-w-[1228px]">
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
                  onChange={props.onToggleAll}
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
                  onClick={() => c.sort && props.onSort(c.sort)}
                  className={clsx(
                    "flex min-w-0 items-center gap-1 py-2.5 pl-2 text-left uppercase disabled:cursor-default",
                    c.sort && "hover:text-fg",
                    c.sort && c.sort === sort && "text-fg",
                  )}
                >
                  <span className="truncate">{c.header}</span>
                  {c.sort && c.sort === sort && (desc ? <ArrowDown size={12} /> : <ArrowUp size={12} />)}
                </button>
                <ColumnFilterButton facets={facetsByColumn[c.id]} filters={columns} onChange={props.onColumns} />
              </div>
            ),
          )}
        </div>
        <div className="relative" style={{ height: virtual.getTotalSize() }}>
          {virtual.getVirtualItems().map((item) => {
            const row = rows[item.index];
            return (
              <div
                key={item.key}
                role="row"
                aria-rowindex={item.index + 2}
                data-testid="lead-row"
                data-key={row.key}
                aria-selected={selected.has(row.key)}
                onClick={() => props.onOpen(row)}
                className={clsx(
                  "absolute inset-x-0 top-0 grid cursor-pointer items-center border-b border-border px-2 text-[13px]",
                  row.key === activeKey ? "bg-accent-soft/60" : "hover:bg-surface-2",
                )}
                style={{ height: ROW_HEIGHT, transform: `translateY(${item.start}px)`, gridTemplateColumns: gridTemplate }}
              >
                {leadColumns.map((c) => (
                  <div
                    key={c.id}
                    role="cell"
                    className={clsx("flex min-w-0 items-center", c.id === "select" ? "justify-center" : "px-2")}
                    onClick={c.id === "select" ? (e) => e.stopPropagation() : undefined}
                  >
                    {cell(row, c.id)}
                  </div>
                ))}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
