export function ProgressBar({ value }: { value: number | null }) {
  const pct = value === null ? null : Math.min(100, Math.max(0, (Number.isFinite(value) ? value : 0) * 100));
  return (
    <div
      className="h-1.5 w-full overflow-hidden rounded-full bg-surface-2"
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={pct === null ? undefined : Math.round(pct)}
    >
      {pct === null ? (
        <div data-indeterminate="" className="h-full w-2/5 animate-indeterminate rounded-full bg-accent" />
      ) : (
        <div className="h-full rounded-full bg-accent transition-[width] duration-300" style={{ width: `${pct}%` }} />
      )}
    </div>
  );
}
