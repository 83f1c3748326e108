import { api } from "../../bridge";
import type { SessionMode, SessionQueue } from "../../bridge/types";
import type { SessionFlow } from "../frame/types";

/**
 * Starts an outreach session over a flow. The reply is the flow as the frame keeps it for the
 * session's life; the start time tells this session from the next.
 */
export async function startSession(flowId: number, mode: SessionMode, queue: SessionQueue = "pending"): Promise<SessionFlow> {
  const f = await api.startSession(flowId, mode, queue);
  return {
    ...f,
    session_mode: queue === "failed" ? "review" : mode,
    session_queue: queue,
    session_started: Date.now(),
  };
}
