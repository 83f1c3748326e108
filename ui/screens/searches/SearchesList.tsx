import clsx from "clsx";
import { CircleCheck, CircleSlash, CircleX, Clock, LoaderCircle, Mail, Plus, type LucideIcon } from "lucide-react";
import { Badge, Button } from "../../blocks";
import { formatDuration, formatRelativeTime } from "../../bridge";
import type { Run, RunStatus } from "../../bridge/types";
import { titleCase } from "./params";

export const runStatusBadges: Record<RunStatus, { tone: string; icon: LucideIcon; label: string }> = {
  queued: { tone: "neutral", icon: Clock, label: "Queued" },
  running: { tone: "accent", icon: LoaderCircle, label: "Running" },
  done: { tone: "good", icon: CircleCheck, label: "Done" },
  stopped: { tone: "warn", icon: CircleSlash, label: "Stopped" },
  failed: { tone: "bad", icon: CircleX, label: "Failed" },
};

export interface SearchesListProps {
  runs: Run[];
  /** The runs could not be read: said instead of the list, which is not known to be empty. */
  error?: string | null;
  onRetry?: () => void;
  onShowLeads: (runId: number) => void;
  onNew: () => void;
}

/**
 * Why the project's searches are not shown, with a way to read them again. `inline`: a row in the
 * run card's place, for the tabs other than Searches.
 */
export function RunsReadFailure({ error, onRetry, inline }: { error: string; onRetry?: () => void; inline?: boolean }) {
  return (
    <div
      className={clsx(
        "flex items-center gap-3 text-sm text-muted",
        inline ? "rounded-xl border border-border bg-surface px-4 py-3" : "flex-col p-10 text-center",
      )}
      data-testid="runs-error"
    >
      <span className={clsx(inline && "min-w-0 flex-1")}>The searches could not be read: {error}</span>
      {onRetry && (
        <Button size={inline ? "sm" : "md"} onClick={onRetry}>
          Try again
        </Button>
      )}
    </div>
  );
}

/** The second line of a run: when, how big, how long. */
export function runDetails(r: Run, now: number = Date.now()): string {
  let s = formatRelativeTime(r.started_at, now);
  if (r.kind === "enrich") s += ` · ${r.new_places.toLocaleString()} of ${r.max.toLocaleString()} websites checked`;
  else s += r.grid > 1 ? ` · ${r.grid}×${r.grid} grid` : " · quick";
  if (r.kind === "search" && r.max > 0) s += ` · limit ${r.max}`;
  if (r.status !== "queued") s += ` · ${formatDuration(r.started_at, r.finished_at, now)}`;
  return s;
}

export function SearchesList({ runs, error = null, onRetry, onShowLeads, onNew }: SearchesListProps) {
  if (error !== null) return <RunsReadFailure error={error} onRetry={onRetry} />;
  if (!runs.length)
    return (
      <div className="flex flex-col items-center gap-3 p-10 text-sm text-muted">
        No searches yet.
        <Button variant="primary" onClick={onNew}>
          <Plus size={16} />
          New search
        </Button>
      </div>
    );
  return (
    <div className="h-full overflow-auto px-6 py-4">
      <ul className="divide-y divide-border rounded-xl border border-border bg-surface" aria-label="Searches">
        {runs.map((r) => {
          const badge = runStatusBadges[r.status] ?? runStatusBadges.stopped;
          const Icon = badge.icon;
          const enrich = r.kind === "enrich";
          return (
            <li key={r.id} className="flex items-center gap-4 px-4 py-3" data-testid="run-row">
              <div className="min-w-0 flex-1">
                <div className="flex items-center gap-1.5 truncate text-sm">
                  {enrich ? (
                    <>
                      <Mail size={14} className="shrink-0 text-good" />
                      <span className="font-medium">Website check</span>
                    </>
                  ) : (
                    <span className="truncate">
                      <span className="font-medium">{titleCase(r.place_type)}</span>
                      <span className="text-muted"> in {r.location}</span>
                    </span>
                  )}
                </div>
                <div className="mt-0.5 text-xs text-muted">{runDetails(r)}</div>
                {r.error && <div className="mt-1 text-xs text-bad">{r.error}</div>}
              </div>
              <div className="text-right text-[13px] tabular-nums">
                <div>
                  <span className="font-semibold">{r.found.toLocaleString()}</span>{" "}
                  <span className="text-muted">{enrich ? "emails" : "found"}</span>
                </div>
                {!enrich && <div className="text-xs text-muted">{r.new_places.toLocaleString()} new</div>}
              </div>
              <Badge tone={badge.tone}>
                <Icon size={12} className={clsx(r.status === "running" && "animate-spin")} />
                {badge.label}
              </Badge>
              <Button
                variant="ghost"
                size="sm"
                disabled={r.found === 0 || enrich}
                className={clsx(enrich && "invisible")}
                onClick={() => onShowLeads(r.id)}
              >
                View leads
              </Button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
