import clsx from "clsx";
import type { ReactNode } from "react";

export interface FilterChipProps {
  active: boolean;
  onClick: () => void;
  children: ReactNode;
  count?: number;
}

export function FilterChip({ active, onClick, children, count }: FilterChipProps) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-pressed={active}
      className={clsx(
        "inline-flex h-8 items-center gap-1.5 rounded-full border px-3 text-[13px] transition-colors",
        active ? "border-accent bg-accent-soft font-medium text-accent" : "border-border bg-surface text-fg hover:bg-surface-2",
      )}
    >
      {children}
      {count !== undefined && count !== null && (
        <span className={clsx("tabular-nums", active ? "text-accent" : "text-muted")}>{count}</span>
      )}
    </button>
  );
}
