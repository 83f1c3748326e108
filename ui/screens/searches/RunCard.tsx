import { Clock, LoaderCircle, Mail, Square, TriangleAlert } from "lucide-react";
import { useEffect, useState } from "react";
import { Button, Card, ProgressBar } from "../../blocks";
import { formatDuration } from "../../bridge";
import type { Run } from "../../bridge/types";
import { initialLiveRunState, type LiveRunState } from "../frame/live";
import { titleCase } from "./params";

export interface RunCardProps {
  run: Run;
  live?: LiveRunState;
  queued: Run[];
  onStop: (runId: number) => void | Promise<void>;
}

export function RunStat({ label, value }: { label: string; value: number | string }) {
  return (
    <span>
      <span className="font-semibold tabular-nums">{typeof value === "number" ? value.toLocaleString() : value}</span>{" "}
      <span className="text-muted">{label}</span>
    </span>
  );
}

/** Redraws once a second while `on`, so an elapsed time moves on. */
function useTick(on: boolean) {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!on) return;
    const t = setInterval(() => setTick((n) => n + 1), 1000);
    return () => clearInterval(t);
  }, [on]);
}

const coverageText = (grid: number) => (grid > 1 ? `${grid}×${grid} grid` : "single search");

function StopButton({ run, running, onStop }: { run: Run; running: boolean; onStop: RunCardProps["onStop"] }) {
  return (
    <Button variant="secondary" size="sm" onClick={() => void onStop(run.id)} data-testid="run-stop">
      <Square size={13} className="fill-current" />
      {running ? "Stop" : "Cancel"}
    </Button>
  );
}

function UpNext({ queued }: { queued: Run[] }) {
  if (!queued.length) return null;
  const names = queued.map((r) => (r.kind === "enrich" ? "Check websites" : `${r.place_type} in ${r.location}`));
  return (
    <div className="border-t border-border bg-surface-2 px-4 py-2 text-xs text-muted">Up next: {names.join(" · ")}</div>
  );
}

export function RunCard(props: RunCardProps) {
  const { run, queued, onStop } = props;
  const running = run.status === "running";
  useTick(running);
  if (run.kind === "enrich")
    return <EnrichRunCard run={run} live={props.live ?? initialLiveRunState()} queued={queued} onStop={onStop} running={running} />;

  const live = props.live ?? initialLiveRunState();
  const fraction = live.total !== null && live.total > 0 ? live.done / live.total : null;
  const planned = Math.max(live.cells.started, run.grid * run.grid);
  const finished = live.cells.done + live.cells.split + live.cells.failed;
  return (
    <Card className="overflow-hidden" data-testid="run-card" aria-label="Search in progress" role="region">
      <div className="flex items-start gap-4 p-4">
        <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-accent-soft text-accent">
          {running ? <LoaderCircle size={18} className="animate-spin" /> : <Clock size={18} />}
        </div>
        <div className="flex min-w-0 flex-1 flex-col gap-2.5">
          <div className="flex items-center gap-2">
            <div className="min-w-0 flex-1 truncate">
              <span className="font-semibold">{titleCase(run.place_type)}</span>
              <span className="text-muted"> in {run.location}</span>
              <span className="ml-2 text-xs text-muted">· {coverageText(run.grid)}</span>
            </div>
            <span className="shrink-0 text-xs text-muted tabular-nums">
              {running ? formatDuration(run.started_at) : "Waiting to start"}
            </span>
          </div>
          <ProgressBar value={running ? fraction : 0} />
          <div className="flex flex-wrap gap-x-6 gap-y-1 text-[13px]" data-testid="run-stats">
            <RunStat label={live.stage === "reviews" ? "Reviews read" : "Places found"} value={live.done} />
            <RunStat label="New to project" value={live.newCount} />
            {run.grid > 1 && <RunStat label="Areas searched" value={`${finished}/${planned}`} />}
            {live.cells.split > 0 && <RunStat label="Busy areas zoomed" value={live.cells.split} />}
          </div>
          {live.recent.length > 0 && (
            <div className="flex flex-col">
              {live.recent.slice(0, 4).map((p, i) => (
                <div key={`${p.name}-${i}`} className="animate-slide-in truncate text-[13px]">
                  <span className="font-medium">{p.name}</span>
                  <span className="ml-2 text-muted">{p.category}</span>
                </div>
              ))}
            </div>
          )}
          {live.warnings.length > 0 && (
            <div className="flex items-center gap-2 rounded-lg bg-warn/10 px-3 py-2 text-[13px] text-warn">
              <TriangleAlert size={15} className="shrink-0" />
              <span>
                {live.warnings[live.warnings.length - 1]}
                {live.warnings.length > 1 && ` (+${live.warnings.length - 1} more)`}
              </span>
            </div>
          )}
        </div>
        <StopButton run={run} running={running} onStop={onStop} />
      </div>
      <UpNext queued={queued} />
    </Card>
  );
}

export function EnrichRunCard({
  run,
  live,
  queued,
  onStop,
  running,
}: {
  run: Run;
  live: LiveRunState;
  queued: Run[];
  onStop: RunCardProps["onStop"];
  running: boolean;
}) {
  const p = live.enrich ?? { done: 0, total: run.max, found: 0, hot: 0, phase: "http" as const };
  const n = p.total > 0 ? p.total : run.max;
  return (
    <Card className="overflow-hidden" data-testid="run-card" aria-label="Website check in progress" role="region">
      <div className="flex items-start gap-4 p-4">
        <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-good/12 text-good">
          {running ? <LoaderCircle size={18} className="animate-spin" /> : <Mail size={18} />}
        </div>
        <div className="flex min-w-0 flex-1 flex-col gap-2.5">
          <div className="flex items-center gap-2">
            <div className="min-w-0 flex-1 truncate">
              <span className="font-semibold">Checking websites</span>
              <span className="text-muted"> · {n.toLocaleString()} leads</span>
              {p.phase === "browser" && <span className="ml-2 text-xs text-muted">· rendering JavaScript sites</span>}
            </div>
            <span className="shrink-0 text-xs text-muted tabular-nums">
              {running ? formatDuration(run.started_at) : "Waiting to start"}
            </span>
          </div>
          <ProgressBar value={running && n > 0 ? p.done / n : 0} />
          <div className="flex flex-wrap gap-x-6 gap-y-1 text-[13px]" data-testid="run-stats">
            <RunStat label="sites checked" value={`${p.done}/${n}`} />
            <RunStat label="emails found" value={p.found} />
            <RunStat label="hot leads" value={p.hot} />
          </div>
          {live.recentEmails.length > 0 && (
            <div className="flex flex-col">
              {live.recentEmails.slice(0, 4).map((e, i) => (
                <div key={`${e.email}-${i}`} className="animate-slide-in truncate text-[13px]">
                  <span className="font-medium">{e.name}</span>
                  <span className="ml-2 text-good">{e.email}</span>
                </div>
              ))}
            </div>
          )}
        </div>
        <StopButton run={run} running={running} onStop={onStop} />
      </div>
      <UpNext queued={queued} />
    </Card>
  );
}
