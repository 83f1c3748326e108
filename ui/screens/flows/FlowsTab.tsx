import clsx from "clsx";
import { FileText, Send, User, type LucideIcon } from "lucide-react";
import { useCallback, useMemo, useRef, useState, type RefObject } from "react";
import { leaveThrough, useKeyedRead, type KeyedRead, type LeaveGuard } from "../../blocks";
import { api } from "../../bridge";
import type { Flow, SessionMode, SessionQueue } from "../../bridge/types";
import { ProfilesPanel } from "../profiles/ProfilesPanel";
import { TemplatesPanel } from "../templates/TemplatesPanel";
import { FlowDetail } from "./FlowDetail";
import { FlowList } from "./FlowList";

export type FlowSubTab = "flows" | "templates" | "profiles";

export const flowSubTabs: readonly { id: FlowSubTab; label: string; icon: LucideIcon }[] = [
  { id: "flows", label: "Flows", icon: Send },
  { id: "templates", label: "Templates", icon: FileText },
  { id: "profiles", label: "Profiles", icon: User },
];

/**
 * The project's flows as the view may show and offer them: only those read for this project,
 * none while they are on the way or when their read failed; `read` says which.
 */
export type ProjectFlows = Flow[] & { readonly read: KeyedRead<Flow[]>["state"]; readonly error: string | null };

/**
 * The project's flows, read when the project, the frame's refresh key or `counter` changes. The
 * view outlives project switches: what was read for the previous project is dropped at the
 * switch, so no flow of it is shown or started under this project's name.
 */
export function useFlows(projectId: number, refreshKey: number, counter: number): ProjectFlows {
  const read = useKeyedRead(String(projectId), () => api.listFlows(projectId), `${refreshKey}/${counter}`);
  return useMemo(
    () =>
      Object.assign(read.state === "ready" ? [...read.value] : [], {
        read: read.state,
        error: read.state === "failed" ? read.error : null,
      }),
    [read],
  );
}

/** The flow refresh counter: raised whenever the flows and an open flow's leads must be read again. */
export function useCounter(): [number, () => void] {
  const [n, setN] = useState(0);
  return [n, useCallback(() => setN((k) => k + 1), [])];
}

export interface FlowsTabProps {
  projectId: number;
  flows: ProjectFlows;
  subTab: FlowSubTab;
  onSubTab: (t: FlowSubTab) => void;
  openFlow: number | null;
  onOpenFlow: (id: number | null) => void;
  counter: number;
  raise: () => void;
  sessionRunning: boolean;
  /** A flow was deleted (and with it a session over it). */
  onDeleted?: (id: number) => void;
  onNew: () => void;
  onStart: (flow: Flow, mode: SessionMode, queue?: SessionQueue) => void;
  /** Where the editor shown puts its leave guard: the view's (and the frame's) own, when given. */
  leaveGuard?: RefObject<LeaveGuard | null>;
}

export function FlowsTab(p: FlowsTabProps) {
  const open = p.openFlow === null ? undefined : p.flows.find((f) => f.id === p.openFlow);
  // Profiles are read afresh at each choice of their sub-tab.
  const [profilesShown, setProfilesShown] = useState(0);
  // The template or profile editor shown asks before its unsaved changes are left for another
  // sub-tab, and through the same slot for anything the view or the frame around it opens.
  const ownGuard = useRef<LeaveGuard | null>(null);
  const editorGuard = p.leaveGuard ?? ownGuard;
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex items-center gap-3 px-6 pt-4 pb-4">
        <div className="inline-flex rounded-lg bg-surface-2 p-0.5" role="tablist" aria-label="Flows sections">
          {flowSubTabs.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={p.subTab === t.id}
              onClick={() => {
                const go = () => {
                  if (t.id === "flows") p.onOpenFlow(null);
                  if (t.id === "profiles") setProfilesShown((n) => n + 1);
                  p.onSubTab(t.id);
                };
                // Profiles chosen again is built afresh, so it leaves the editor too.
                const leaves = t.id !== p.subTab || t.id === "profiles";
                if (leaves) leaveThrough(editorGuard, go);
                else go();
              }}
              className={clsx(
                "flex items-center gap-1.5 rounded-md px-3 py-1 text-[13px] font-medium",
                p.subTab === t.id ? "bg-surface shadow-sm" : "text-muted hover:text-fg",
              )}
            >
              <t.icon size={14} />
              {t.label}
            </button>
          ))}
        </div>
        {p.subTab !== "flows" && <span className="text-xs text-muted">Shared by all your projects</span>}
      </div>
      {p.subTab === "templates" ? (
        <div className="flex min-h-0 flex-1 border-t border-border">
          <TemplatesPanel projectId={p.projectId} guard={editorGuard} />
        </div>
      ) : p.subTab === "profiles" ? (
        <div className="flex min-h-0 flex-1 border-t border-border">
          <ProfilesPanel key={profilesShown} guard={editorGuard} />
        </div>
      ) : open ? (
        <FlowDetail
          key={open.id}
          flow={open}
          refreshKey={p.counter}
          sessionRunning={p.sessionRunning}
          onBack={() => p.onOpenFlow(null)}
          onChanged={p.raise}
          onDeleted={() => {
            p.onOpenFlow(null);
            p.raise();
            p.onDeleted?.(open.id);
          }}
          onStart={(mode, queue) => p.onStart(open, mode, queue)}
        />
      ) : p.flows.read === "ready" ? (
        <FlowList flows={p.flows} onOpen={(f) => p.onOpenFlow(f.id)} onNew={p.onNew} />
      ) : (
        <p className="p-10 text-center text-sm text-muted">
          {p.flows.error === null ? "Loading flows…" : `The flows could not be read: ${p.flows.error}`}
        </p>
      )}
    </div>
  );
}
