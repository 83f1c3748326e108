import { ArrowLeft, Eye, Pause, Play, RotateCcw, Trash2, Wrench, X, Zap } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Badge, Button, FilterChip, Select, useToast } from "../../blocks";
import { api, errorText, formatRelativeTime, openUrl } from "../../bridge";
import type { Flow, FlowLead, FlowStats, Profile, SessionMode, SessionQueue, Template } from "../../bridge/types";
import {
  canStartSession,
  flowLeadLink,
  flowLeadPageText,
  flowLeadState,
  flowStatusTones,
  retriedText,
} from "./rules";

export interface FlowDetailProps {
  flow: Flow;
  refreshKey: number;
  sessionRunning: boolean;
  onBack: () => void;
  onChanged: (flow: Flow) => void;
  onDeleted: () => void;
  onStart: (mode: SessionMode, queue?: SessionQueue) => void;
}

type StateFilter = "all" | "pending" | "sent" | "failed" | "skipped" | "no_form";

const chips: readonly { id: StateFilter; label: string; count: keyof FlowStats }[] = [
  { id: "all", label: "All", count: "total" },
  { id: "pending", label: "To go", count: "pending" },
  { id: "sent", label: "Sent", count: "sent" },
  { id: "failed", label: "Failed", count: "failed" },
  { id: "skipped", label: "Skipped", count: "skipped" },
  { id: "no_form", label: "No form", count: "no_form" },
];

export function FlowDetail({ flow, refreshKey, sessionRunning, onBack, onChanged, onDeleted, onStart }: FlowDetailProps) {
  const showToast = useToast();
  const [leads, setLeads] = useState<FlowLead[]>([]);
  const [templates, setTemplates] = useState<Template[]>([]);
  const [profiles, setProfiles] = useState<Profile[]>([]);
  const [filter, setFilter] = useState<StateFilter>("all");
  const toastRef = useRef(showToast);
  toastRef.current = showToast;

  // Reads overlap (after a retry, a removal, and each refresh while a session logs): only the
  // reply to the newest may replace the list.
  const readSeq = useRef(0);
  const readLeads = useCallback(async () => {
    const seq = ++readSeq.current;
    try {
      const list = await api.flowLeads(flow.id);
      if (seq === readSeq.current) setLeads(list);
    } catch (e) {
      if (seq === readSeq.current) toastRef.current(errorText(e), "error");
    }
  }, [flow.id]);

  useEffect(() => {
    void readLeads();
  }, [readLeads, refreshKey]);

  useEffect(() => {
    let live = true;
    api.listTemplates(flow.kind).then((t) => live && setTemplates(t), () => undefined);
    api.listProfiles().then((p) => live && setProfiles(p), () => undefined);
    return () => {
      live = false;
    };
  }, [flow.kind]);

  const fail = (e: unknown) => showToast(errorText(e), "error");

  const change = async (call: () => Promise<Flow>) => {
    try {
      onChanged(await call());
    } catch (e) {
      fail(e);
    }
  };

  const remove = () => {
    if (!window.confirm(`Delete the flow "${flow.name}"? Leads stay in the project; their sent history is removed.`)) return;
    api.deleteFlow(flow.id).then(onDeleted, fail);
  };

  const retry = async (key: string | null) => {
    try {
      const n = await api.retryFlowLeads(flow.id, key === null ? null : [key]);
      if (key === null) showToast(retriedText(n));
      await readLeads();
      onChanged(await api.updateFlow(flow.id));
    } catch (e) {
      fail(e);
    }
  };

  const removeLead = async (key: string) => {
    try {
      await api.removeFromFlow(flow.id, [key]);
    } catch (e) {
      fail(e);
    }
    await readLeads();
    try {
      onChanged(await api.updateFlow(flow.id));
    } catch {
      // The list above already shows the change; the card catches up at the next refresh.
    }
  };

  const canStart = canStartSession(flow, sessionRunning);
  const shown = filter === "all" ? leads : leads.filter((l) => l.state === filter);
  const failed = flow.stats.failed;

  return (
    <div className="flex min-h-0 flex-1 flex-col px-6 pb-4">
      <div className="flex flex-wrap items-center gap-3 pb-4">
        <Button size="sm" variant="ghost" onClick={onBack}>
          <ArrowLeft size={15} />
          Flows
        </Button>
        <h2 className="min-w-0 truncate text-base font-semibold" data-testid="flow-name">
          {flow.name}
        </h2>
        <Badge tone={flowStatusTones(flow.status)}>{flow.status}</Badge>
        <div className="ml-auto flex flex-wrap items-center gap-2">
          <label className="flex items-center gap-1.5 text-[13px] text-muted">
            Template
            <Select
              aria-label="Template"
              value={flow.template_id ?? ""}
              onChange={(e) =>
                void change(() =>
                  api.updateFlow(flow.id, {
                    templateId: e.target.value === "" ? null : Number(e.target.value),
                    changeTemplate: true,
                  }),
                )
              }
            >
              <option value="">None</option>
              {templates.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.name}
                </option>
              ))}
            </Select>
          </label>
          <label className="flex items-center gap-1.5 text-[13px] text-muted">
            Send as
            <Select
              aria-label="Send as"
              value={flow.profile_id ?? profiles[0]?.id ?? ""}
              onChange={(e) => void change(() => api.setFlowProfile(flow.id, Number(e.target.value)))}
            >
              {profiles.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </Select>
          </label>
          <Button
            size="sm"
            onClick={() => void change(() => api.updateFlow(flow.id, { status: flow.status === "active" ? "paused" : "active" }))}
          >
            {flow.status === "active" ? <Pause size={14} /> : <Play size={14} />}
            {flow.status === "active" ? "Pause" : "Resume"}
          </Button>
          <Button size="sm" variant="ghost" aria-label="Delete flow" title="Delete flow" onClick={remove}>
            <Trash2 size={15} />
          </Button>
          <Button size="sm" disabled={!canStart} title="Fill each form and let you check and submit it" onClick={() => onStart("review")}>
            <Eye size={15} />
            Review each
          </Button>
          <Button
            size="sm"
            variant="primary"
            disabled={!canStart}
            title="Fill and send each form; anything it can't do is marked failed for you"
            onClick={() => onStart("auto")}
          >
            <Zap size={15} />
            {sessionRunning ? "Session running" : "Auto-send"}
          </Button>
        </div>
      </div>

      {failed > 0 && (
        <div className="mb-4 flex flex-wrap items-center gap-3 rounded-xl bg-bad/8 px-4 py-3 text-[13px]">
          <span className="min-w-0 flex-1">
            <span className="font-medium text-bad">
              {failed} {failed === 1 ? "lead" : "leads"} couldn't be sent automatically
            </span>
            <span className="text-muted"> (CAPTCHA, a question only you can answer, or no confirmation).</span>
          </span>
          <Button size="sm" title="Put them back in the queue for the next auto run" onClick={() => void retry(null)}>
            <RotateCcw size={14} />
            Retry all
          </Button>
          <Button size="sm" variant="primary" disabled={sessionRunning} onClick={() => onStart("review", "failed")}>
            <Wrench size={14} />
            Do them by hand
          </Button>
        </div>
      )}

      <div className="mb-3 flex flex-wrap gap-2">
        {chips.map((c) => (
          <FilterChip key={c.id} active={filter === c.id} onClick={() => setFilter(c.id)} count={flow.stats[c.count]}>
            {c.label}
          </FilterChip>
        ))}
      </div>

      <div className="min-h-0 flex-1 overflow-auto rounded-xl border border-border bg-surface">
        <table className="w-full text-[13px]">
          <thead className="sticky top-0 border-b border-border bg-surface text-left text-xs tracking-wide text-muted uppercase">
            <tr>
              <th className="px-4 py-2.5 font-medium">Business</th>
              <th className="px-4 py-2.5 font-medium">Contact page</th>
              <th className="px-4 py-2.5 font-medium">State</th>
              <th className="px-4 py-2.5 font-medium">Updated</th>
              <th className="w-12 px-2 py-2" />
            </tr>
          </thead>
          <tbody>
            {shown.map((l) => {
              const st = flowLeadState(l.state);
              const link = flowLeadLink(l);
              return (
                <tr key={l.place_key} className="border-b border-border last:border-0" data-testid="flow-lead">
                  <td className="px-4 py-2.5 align-top">
                    <div className="font-medium">{l.place.name}</div>
                    <div className="text-xs text-muted">{l.place.category}</div>
                  </td>
                  <td className="max-w-56 px-4 py-2.5 align-top">
                    {link ? (
                      <button
                        type="button"
                        onClick={() => void openUrl(link)}
                        className="max-w-full truncate text-accent hover:underline"
                        title={link}
                      >
                        {flowLeadPageText(l)}
                      </button>
                    ) : (
                      <span className="text-muted">-</span>
                    )}
                  </td>
                  <td className="px-4 py-2.5 align-top">
                    <div className="flex flex-wrap items-center gap-1.5">
                      <Badge tone={st.tone}>{st.label}</Badge>
                      {l.place.do_not_contact && <Badge tone="bad">do not contact</Badge>}
                    </div>
                    {l.state === "failed" && l.reason && (
                      <div className="mt-1 max-w-64 truncate text-xs text-muted" title={l.reason}>
                        {l.reason}
                      </div>
                    )}
                  </td>
                  <td className="px-4 py-2.5 align-top text-muted">
                    {l.state === "pending" ? "" : formatRelativeTime(l.updated_at)}
                  </td>
                  <td className="px-2 py-2 text-right align-top">
                    {l.state === "failed" && (
                      <button
                        type="button"
                        title="Retry in the next auto run"
                        aria-label="Retry in the next auto run"
                        onClick={() => void retry(l.place_key)}
                        className="rounded-md p-1 text-muted hover:bg-surface-2 hover:text-fg"
                      >
                        <RotateCcw size={14} />
                      </button>
                    )}
                    {l.state === "pending" && (
                      <button
                        type="button"
                        title="Remove from flow"
                        aria-label="Remove from flow"
                        onClick={() => void removeLead(l.place_key)}
                        className="rounded-md p-1 text-muted hover:bg-surface-2 hover:text-fg"
                      >
                        <X size={14} />
                      </button>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
        {shown.length === 0 && (
          <div className="p-8 text-center text-sm text-muted">
            {flow.stats.total > 0
              ? "No leads in this state."
              : "No leads yet. Select leads on the Leads tab and use “Add to flow”."}
          </div>
        )}
      </div>
    </div>
  );
}
