import clsx from "clsx";
import { Plus, Send } from "lucide-react";
import { Badge, Button, Card, ProgressBar } from "../../blocks";
import type { Flow } from "../../bridge/types";
import { flowCardCounts, flowCardLine, flowKindIcons, flowProgress, flowStatusTones } from "./rules";

const toneText = { good: "text-good", bad: "text-bad", muted: "text-muted", fg: "text-fg" } as const;

export interface FlowListProps {
  flows: Flow[];
  onOpen: (flow: Flow) => void;
  onNew: () => void;
}

function FlowCard({ flow, onOpen }: { flow: Flow; onOpen: () => void }) {
  const Icon = flowKindIcons(flow.kind);
  return (
    <Card className="p-0 transition-colors hover:border-accent/60">
      <button type="button" onClick={onOpen} className="flex w-full flex-col gap-4 p-4 text-left" data-testid="flow-card">
        <div className="flex items-start gap-3">
          <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-accent-soft text-accent">
            <Icon size={17} />
          </div>
          <div className="min-w-0 flex-1">
            <div className="truncate text-sm font-semibold">{flow.name}</div>
            <div className="truncate text-xs text-muted">{flowCardLine(flow)}</div>
          </div>
          <Badge tone={flowStatusTones(flow.status)}>{flow.status}</Badge>
        </div>
        <ProgressBar value={flowProgress(flow.stats)} />
        <div className="-mt-1 flex flex-wrap gap-x-4 gap-y-1 text-[13px]">
          {flowCardCounts(flow.stats).map((c) => (
            <span key={c.word}>
              <span className={clsx("font-semibold tabular-nums", toneText[c.tone])}>{c.value}</span>{" "}
              <span className="text-muted">{c.word}</span>
            </span>
          ))}
        </div>
      </button>
    </Card>
  );
}

export function FlowList({ flows, onOpen, onNew }: FlowListProps) {
  if (flows.length === 0) {
    return (
      <div className="flex flex-1 items-center justify-center p-10">
        <div className="flex max-w-sm flex-col items-center text-center">
          <div className="flex h-12 w-12 items-center justify-center rounded-2xl bg-accent-soft text-accent">
            <Send size={22} />
          </div>
          <div className="mt-4 text-base font-semibold">Reach out to your leads</div>
          <p className="mt-1.5 text-sm text-muted">
            A flow sends a message to a list of leads. The Contact form flow opens each lead's contact page and fills in
            your message, then you check it and press Submit.
          </p>
          <Button variant="primary" className="mt-5" onClick={onNew}>
            <Plus size={16} />
            New flow
          </Button>
        </div>
      </div>
    );
  }
  return (
    <div className="min-h-0 flex-1 overflow-y-auto px-6 pb-6">
      <div className="mb-3 flex justify-end">
        <Button size="sm" variant="primary" onClick={onNew}>
          <Plus size={14} />
          New flow
        </Button>
      </div>
      <div className="grid gap-3" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(300px, 1fr))" }}>
        {flows.map((f) => (
          <FlowCard key={f.id} flow={f} onOpen={() => onOpen(f)} />
        ))}
      </div>
    </div>
  );
}
