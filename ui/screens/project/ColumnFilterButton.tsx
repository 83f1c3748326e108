import clsx from "clsx";
import { ListFilter } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Button } from "../../blocks";
import type { ColumnFilter } from "../../bridge/types";
import { isEffectiveFilter, textOperatorLabels, type Facet, type TextOp } from "./columns";

type Pending = ColumnFilter | null;

const POPOVER_WIDTH = 300;

export interface ColumnFilterButtonProps {
  facets: Facet[];
  filters: ColumnFilter[];
  onChange: (cols: string[], filters: ColumnFilter[]) => void;
}

export function ColumnFilterButton({ facets, filters, onChange }: ColumnFilterButtonProps) {
  const cols = facets.map((f) => f.col);
  const applied = filters.filter((f) => cols.includes(f.col));
  const [open, setOpen] = useState<{ left: number; top: number } | null>(null);
  const [pending, setPending] = useState<Pending[]>([]);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const popoverRef = useRef<HTMLDivElement>(null);

  const close = () => setOpen(null);

  // Every text field takes the focus as it appears; on opening, the group's first one keeps it.
  const opened = open !== null;
  useEffect(() => {
    if (opened) popoverRef.current?.querySelector<HTMLInputElement>("input[data-text-facet]")?.focus();
  }, [opened]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (popoverRef.current?.contains(t) || buttonRef.current?.contains(t)) return;
      setOpen(null);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(null);
    };
    // The popover sits at fixed coordinates taken when it opened; a resize would strand it.
    const onResize = () => setOpen(null);
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    window.addEventListener("resize", onResize);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
      window.removeEventListener("resize", onResize);
    };
  }, [open]);

  const toggle = () => {
    if (open) {
      close();
      return;
    }
    const box = buttonRef.current!.getBoundingClientRect();
    setPending(facets.map((f) => applied.find((a) => a.col === f.col) ?? null));
    setOpen({ left: Math.min(box.left, window.innerWidth - POPOVER_WIDTH), top: box.bottom + 4 });
  };

  const apply = (list: Pending[]) => {
    onChange(cols, list.filter(isEffectiveFilter));
    close();
  };

  const active = applied.length > 0;
  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        title="Filter this column"
        aria-label="Filter this column"
        aria-expanded={open !== null}
        onClick={(e) => {
          e.stopPropagation();
          toggle();
        }}
        className={clsx(
          "relative shrink-0 rounded p-0.5",
          active
            ? "text-accent"
            : clsx("text-muted/60 hover:text-fg", open ? "opacity-100" : "opacity-0 group-hover:opacity-100 focus:opacity-100"),
        )}
      >
        <ListFilter size={13} />
        {active && <span className="absolute -top-0.5 -right-0.5 h-1.5 w-1.5 rounded-full bg-accent" />}
      </button>
      {open &&
        createPortal(
          <div
            ref={popoverRef}
            role="dialog"
            aria-label="Column filter"
            data-testid="column-filter"
            style={{ left: open.left, top: open.top }}
            className="fixed z-55 w-72 rounded-xl border border-border bg-surface p-3 text-[13px] font-normal tracking-normal text-fg normal-case shadow-lg"
            onMouseDown={(e) => e.stopPropagation()}
            onClick={(e) => e.stopPropagation()}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                apply(pending);
              }
            }}
          >
            <div className="flex flex-col gap-4">
              {facets.map((facet, i) => (
                <FacetEditor
                  key={facet.col}
                  facet={facet}
                  value={pending[i] ?? null}
                  onChange={(v) => setPending((p) => p.map((x, j) => (j === i ? v : x)))}
                  onQuick={(q) => apply(pending.map((x, j) => (j === i ? q : x)))}
                />
              ))}
            </div>
            <div className="mt-3 flex items-center justify-between border-t border-border pt-3">
              <Button type="button" variant="ghost" size="sm" onClick={() => apply([])}>
                Clear
              </Button>
              <Button type="button" variant="primary" size="sm" onClick={() => apply(pending)}>
                Apply
              </Button>
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}

export interface FacetEditorProps {
  facet: Facet;
  value: Pending;
  onChange: (v: Pending) => void;
  onQuick: (f: ColumnFilter) => void;
}

const readBound = (text: string): number | null => {
  if (text.trim() === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
};

export function FacetEditor({ facet, value, onChange, onQuick }: FacetEditorProps) {
  return (
    <div>
      <div className="mb-1.5 text-xs font-medium text-muted">{facet.label}</div>
      {facet.kind === "text" && <TextFacet facet={facet} value={value} onChange={onChange} onQuick={onQuick} />}
      {facet.kind === "range" && <RangeFacet facet={facet} value={value} onChange={onChange} />}
      {facet.kind === "list" && <ListFacet facet={facet} value={value} onChange={onChange} />}
    </div>
  );
}

function TextFacet({ facet, value, onChange, onQuick }: FacetEditorProps & { facet: Extract<Facet, { kind: "text" }> }) {
  const op: TextOp = (value?.op as TextOp) ?? "contains";
  const text = value && "value" in value ? value.value : "";
  const withText = op === "contains" || op === "not_contains";
  return (
    <>
      <div className="flex gap-1.5">
        <select
          aria-label={`${facet.label} operator`}
          value={op}
          onChange={(e) => {
            const next = e.target.value as TextOp;
            onChange(
              next === "contains" || next === "not_contains"
                ? { col: facet.col, op: next, value: text }
                : { col: facet.col, op: next },
            );
          }}
          className="h-8 w-36 shrink-0 rounded-lg border border-border bg-surface px-2 text-[13px] outline-none focus:border-accent"
        >
          {textOperatorLabels.map(([k, label]) => (
            <option key={k} value={k}>
              {label}
            </option>
          ))}
        </select>
        {withText && (
          <input
            autoFocus
            data-text-facet=""
            aria-label={facet.label}
            placeholder="Text…"
            value={text}
            onChange={(e) => onChange({ col: facet.col, op, value: e.target.value } as ColumnFilter)}
            className="h-8 min-w-0 flex-1 rounded-lg border border-border bg-surface px-2 text-[13px] outline-none placeholder:text-muted focus:border-accent"
          />
        )}
      </div>
      {facet.quick && (
        <div className="mt-2 flex flex-wrap gap-1">
          {facet.quick.map((q) => (
            <button
              key={q.label}
              type="button"
              onClick={() => onQuick(q.filter)}
              className="rounded-full border border-border px-2 py-0.5 text-xs hover:border-accent hover:text-accent"
            >
              {q.label}
            </button>
          ))}
        </div>
      )}
    </>
  );
}

function RangeFacet({ facet, value, onChange }: Omit<FacetEditorProps, "onQuick"> & { facet: Extract<Facet, { kind: "range" }> }) {
  const min = value?.op === "between" ? value.min : null;
  const max = value?.op === "between" ? value.max : null;
  // What was typed is kept as typed, so "4." can become "4.5" without being reformatted mid-way.
  const [texts, setTexts] = useState<[string, string]>([min === null ? "" : String(min), max === null ? "" : String(max)]);
  const set = (i: 0 | 1, text: string) => {
    const next: [string, string] = i === 0 ? [text, texts[1]] : [texts[0], text];
    setTexts(next);
    const lo = readBound(next[0]);
    const hi = readBound(next[1]);
    onChange(lo === null && hi === null ? null : { col: facet.col, op: "between", min: lo, max: hi });
  };
  const cls =
    "h-8 min-w-0 flex-1 rounded-lg border border-border bg-surface px-2 text-[13px] outline-none placeholder:text-muted focus:border-accent";
  return (
    <div className="flex items-center gap-1.5">
      <input type="number" step={facet.step} placeholder="Min" aria-label={`${facet.label} minimum`}
        value={texts[0]} onChange={(e) => set(0, e.target.value)} className={cls} />
      <span className="text-muted">–</span>
      <input type="number" step={facet.step} placeholder="Max" aria-label={`${facet.label} maximum`}
        value={texts[1]} onChange={(e) => set(1, e.target.value)} className={cls} />
    </div>
  );
}

function ListFacet({ facet, value, onChange }: Omit<FacetEditorProps, "onQuick"> & { facet: Extract<Facet, { kind: "list" }> }) {
  const ticked = value?.op === "any_of" ? value.values : [];
  const toggle = (v: string) => {
    const next = ticked.includes(v) ? ticked.filter((x) => x !== v) : [...ticked, v];
    onChange(next.length ? { col: facet.col, op: "any_of", values: next } : null);
  };
  return (
    <>
      <div className={clsx("grid gap-x-3 gap-y-1", facet.options.length > 6 ? "grid-cols-2" : "grid-cols-1")}>
        {facet.options.map((o) => (
          <label key={o.value} className="flex cursor-pointer items-center gap-2 rounded px-1 py-0.5 hover:bg-surface-2">
            <input
              type="checkbox"
              className="accent-accent"
              checked={ticked.includes(o.value)}
              onChange={() => toggle(o.value)}
            />
            {o.label}
          </label>
        ))}
      </div>
      {!facet.all && ticked.length > 1 && <div className="mt-1 text-xs text-muted">Shows leads matching any ticked.</div>}
    </>
  );
}
