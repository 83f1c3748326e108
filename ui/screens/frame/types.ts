import type { RefObject } from "react";
import type { LeaveGuard } from "../../blocks";
import type { Flow, Project, Run, SearchParams, SessionMode, SessionQueue } from "../../bridge/types";
import type { LiveMap } from "./live";

/** The running session's flow, with what the project view adds when it starts one. */
export interface SessionFlow extends Flow {
  session_mode: SessionMode;
  session_queue: SessionQueue;
  session_started: number;
}

/**
 * What the frame hands the project view. The project view lives in
 * screens/project/ProjectView.tsx and exports `ProjectView` taking these props.
 */
export interface ProjectViewProps {
  project: Project;
  runs: Run[];
  /** Why the open project's runs could not be read, while none were read for it: not a project without runs. */
  runsError?: string | null;
  /** Reads the open project's runs again. */
  onRetryRuns?: () => void;
  live: LiveMap;
  refreshKey: number;
  defaultWorkers: number;
  /** Rejects on failure (after the frame has shown the error), so a dialog can stay open. */
  onStartSearch: (params: SearchParams) => Promise<void>;
  onStop: (runId: number) => Promise<void>;
  onRunsChanged: () => Promise<void>;
  onRename: (name: string) => Promise<void>;
  onDelete: () => Promise<void>;
  sessionFlow: SessionFlow | null;
  /**
   * Raised each time the session panel (which the frame holds) logs an outcome of this
   * project's session: the view reads its flows and leads again.
   */
  sessionLogged?: number;
  onSessionStart: (flow: SessionFlow) => void;
  onSessionEnd: () => void;
  /**
   * The frame's one leave guard: the template or profile editor shown puts its guard here, and
   * every move of the user's away from it (another tab, sub-tab, project, the settings) goes
   * through it, so that changes not saved are never dropped without a question.
   */
  leaveGuard?: RefObject<LeaveGuard | null>;
}
