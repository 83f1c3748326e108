import clsx from "clsx";
import {
  Ban,
  Check,
  ChevronLeft,
  CircleCheck,
  CircleX,
  FileX,
  Loader2,
  Pause,
  Play,
  SkipForward,
  Square,
  Wrench,
  X,
} from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Button, useToast } from "../../blocks";
import { api, copyText, errorText, subscribe } from "../../bridge";
import type { FillReport, SessionEvent, SessionOutcome, SubmittedEvent } from "../../bridge/types";
import type { SessionFlow } from "../frame/types";
import {
  canGoBack,
  END_MESSAGE,
  endCheck,
  footerRow,
  headerLabel,
  historyAfterNext,
  historyAfterPrevious,
  noFillableForm,
} from "./rules";
import { SessionStep, type LeadStep } from "./SessionStep";

export const AUTO_SUBMIT_MS = 2000;
export const AUTO_SUBMIT_BLOCKED_MS = 700;
export const COUNTDOWN_TICK_MS = 1000;
/** The newest entries the run log shows; the summary counts them all. */
export const RUN_LOG_SHOWN = 30;

export interface RunLogEntry {
  key: string;
  name: string;
  ok: boolean;
  reason: string;
}

export function SessionNotice({ title, text, good }: { title: string; text: string; good?: boolean }) {
  return (
    <div className={clsx("rounded-xl p-4", good ? "bg-good/10" : "bg-surface-2")} role="status">
      <div className={clsx("text-sm font-semibold", good && "text-good")}>{title}</div>
      <p className="mt-1 text-[13px] text-muted">{text}</p>
    </div>
  );
}

export function SessionLog({ entries }: { entries: RunLogEntry[] }) {
  return (
    <div className="flex flex-col gap-1.5">
      <div className="text-xs font-medium tracking-wide text-muted uppercase">This run</div>
      <ul className="divide-y divide-border rounded-lg border border-border" aria-label="This run">
        {entries.slice(0, RUN_LOG_SHOWN).map((e, i) => (
          <li key={`${e.key}-${i}`} className="flex items-start gap-2 px-3 py-2 text-[13px]">
            {e.ok ? (
              <CircleCheck size={14} className="mt-0.5 shrink-0 text-good" aria-label="sent" />
            ) : (
              <CircleX size={14} className="mt-0.5 shrink-0 text-bad" aria-label="failed" />
            )}
            <div className="min-w-0">
              <div className="truncate">{e.name}</div>
              {!e.ok && <div className="text-xs text-muted">{e.reason}</div>}
            </div>
          </li>
        ))}
      </ul>
    </div>
  );
}

export interface SessionPanelProps {
  flow: SessionFlow;
  /**
   * The panel lives as long as its session, whatever is on screen: hidden, it keeps what it
   * holds (paused, the lead, the message, the run log) and goes on as the session does.
   */
  hidden?: boolean;
  onClose: () => void;
  onLogged: () => void;
  onDoFailed: () => void;
}

export function SessionPanel({ flow, hidden = false, onClose, onLogged, onDoFailed }: SessionPanelProps) {
  const showToast = useToast();
  const failedQueue = flow.session_queue === "failed";
  const auto = flow.session_mode === "auto" && !failedQueue;

  const [step, setStepState] = useState<SessionEvent | null>(null);
  const [loading, setLoading] = useState(false);
  const [message, setMessage] = useState("");
  const [sent, setSent] = useState(false);
  const [countdown, setCountdown] = useState(0);
  const [paused, setPausedState] = useState(false);
  const [sending, setSending] = useState(false);
  const [runLog, setRunLog] = useState<RunLogEntry[]>([]);
  const [history, setHistory] = useState<string[]>([]);

  // Read by timers and late replies at the moment they run.
  const stepRef = useRef<SessionEvent | null>(null);
  const pausedRef = useRef(false);
  const handledKey = useRef<string | null>(null);
  const ended = useRef(false);
  // The panel was removed: its session has ended or another has taken its place. Late replies
  // start nothing more and end nothing: the session they speak of is not the one running.
  const gone = useRef(false);
  const countdownRef = useRef(0);
  const historyRef = useRef<string[]>([]);
  // Next and previous may answer out of order; only the newest request's outcome applies.
  const requestSeq = useRef(0);
  const props = useRef({ onClose, onLogged, onDoFailed, showToast });
  props.current = { onClose, onLogged, onDoFailed, showToast };

  const setStep = (s: SessionEvent | null) => {
    stepRef.current = s;
    setStepState(s);
  };
  const setPaused = (p: boolean) => {
    pausedRef.current = p;
    setPausedState(p);
  };
  const setHist = (h: string[]) => {
    historyRef.current = h;
    setHistory(h);
  };

  const end = useCallback((msg?: string) => {
    if (ended.current || gone.current) return;
    ended.current = true;
    setPaused(true);
    if (msg) props.current.showToast(msg);
    api.stopSession().catch(() => undefined);
    props.current.onClose();
  }, []);

  /** True when the failure was taken care of (silently or by ending the session). */
  const handled = useCallback(
    (e: unknown): boolean => {
      const text = errorText(e);
      const verdict = endCheck(text, ended.current || gone.current);
      if (verdict === "end") end(END_MESSAGE);
      if (verdict === "toast") {
        props.current.showToast(text, "error");
        return false;
      }
      return true;
    },
    [end],
  );

  const copyIfNoForm = (report: FillReport, message: string) => {
    if (noFillableForm(report)) copyText(message).catch(() => undefined);
  };

  const next = useCallback(async () => {
    if (ended.current || gone.current) return;
    const seq = ++requestSeq.current;
    setLoading(true);
    setSent(false);
    try {
      const r = await api.sessionNext();
      if (seq !== requestSeq.current || ended.current) return;
      setStep(r);
      if (r.kind === "lead") {
        setHist(historyAfterNext(historyRef.current, r.lead.place_key));
        setMessage(r.message);
        if (!auto) copyIfNoForm(r.report, r.message);
      } else if (r.kind === "wait") {
        countdownRef.current = r.seconds;
        setCountdown(r.seconds);
      }
    } catch (e) {
      if (seq === requestSeq.current) handled(e);
    } finally {
      if (seq === requestSeq.current) setLoading(false);
    }
  }, [auto, handled]);

  const previous = async () => {
    if (ended.current || gone.current) return;
    if (auto) setPaused(true);
    const seq = ++requestSeq.current;
    const leadShown = stepRef.current?.kind === "lead";
    setLoading(true);
    setSent(false);
    try {
      const r = await api.sessionPrevious();
      if (seq !== requestSeq.current || ended.current) return;
      if (r.kind === "lead") {
        handledKey.current = r.lead.place_key;
        setHist(historyAfterPrevious(historyRef.current, r.lead.place_key, leadShown));
        setMessage(r.message);
        copyIfNoForm(r.report, r.message);
      }
      setStep(r);
    } catch (e) {
      if (seq === requestSeq.current) handled(e);
    } finally {
      if (seq === requestSeq.current) setLoading(false);
    }
  };

  const mark = async (outcome: SessionOutcome) => {
    const s = stepRef.current;
    if (s?.kind === "lead") handledKey.current = s.lead.place_key;
    try {
      await api.sessionMark(outcome);
      props.current.onLogged();
      void next();
    } catch (e) {
      handled(e);
    }
  };

  const resumeAuto = () => {
    setPaused(false);
    const s = stepRef.current;
    if (s?.kind === "lead" && handledKey.current === s.lead.place_key) void next();
  };

  // Shown: the first lead; the session's events while the panel is up.
  useEffect(() => {
    gone.current = false;
    void next();
    const offSubmitted = subscribe<SubmittedEvent>("flow://submitted", (p) => {
      if (p.flow_id !== flow.id) return;
      // Only the lead on screen was submitted; a late event for the previous one is not.
      const s = stepRef.current;
      if (s?.kind === "lead" && s.lead.place_key === p.place_key) setSent(true);
      props.current.onLogged();
    });
    const offClosed = subscribe<number>("flow://browser_closed", (id) => {
      if (id === flow.id) handled(new Error("The outreach browser was closed."));
    });
    return () => {
      gone.current = true;
      offSubmitted();
      offClosed();
    };
    // The panel is built afresh for every session and kept for its life, so this runs once per
    // session.
  }, []);

  // The pause between messages.
  useEffect(() => {
    if (step?.kind !== "wait") return;
    const timer = setInterval(() => {
      const c = countdownRef.current;
      countdownRef.current = c <= 1 ? 0 : c - 1;
      setCountdown(countdownRef.current);
      if (c <= 1) {
        clearInterval(timer);
        void next();
      }
    }, COUNTDOWN_TICK_MS);
    return () => clearInterval(timer);
  }, [step, next]);

  // Auto-send: the shown lead is submitted after a short look, unless paused or already handled.
  useEffect(() => {
    if (!auto || paused || loading || step?.kind !== "lead") return;
    const lead = step.lead;
    if (lead.place_key === handledKey.current) return;
    const timer = setTimeout(
      async () => {
        if (pausedRef.current || ended.current) return;
        handledKey.current = lead.place_key;
        setSending(true);
        try {
          const r = await api.sessionAutoSubmit();
          setRunLog((log) => [{ key: lead.place_key, name: lead.place.name, ok: r.outcome === "sent", reason: r.reason }, ...log]);
          props.current.onLogged();
          void next();
        } catch (e) {
          if (!handled(e)) setPaused(true);
        } finally {
          setSending(false);
        }
      },
      step.blocker ? AUTO_SUBMIT_BLOCKED_MS : AUTO_SUBMIT_MS,
    );
    return () => clearTimeout(timer);
  }, [auto, paused, loading, step, next, handled]);

  const replaceReport = (report: FillReport, forStep: LeadStep): boolean => {
    if (stepRef.current !== forStep) return false;
    setStep({ ...forStep, report });
    return true;
  };

  const flags = { auto, paused, loading, sent, sending, failedQueue };
  const autoSending = auto && !paused;
  const limits = step && step.kind !== "done" ? step.limits : null;
  const sentCount = runLog.filter((e) => e.ok).length;
  const failedCount = runLog.length - sentCount;
  const row = footerRow(step, flags);
  // Nothing is reopened while a send is under way: its reply moves the session on by itself.
  const back = !autoSending && !sending && canGoBack(loading, step, history);

  return (
    <aside
      className="flex h-full w-[400px] shrink-0 animate-slide-in flex-col border-l border-border bg-surface"
      aria-label="Outreach session"
      hidden={hidden}
    >
      <header className="flex items-center gap-3 border-b border-border px-5 py-4">
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1.5 text-xs font-medium tracking-wide text-muted uppercase" data-testid="session-label">
            {autoSending && <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-good" />}
            {headerLabel(flags)}
          </div>
          <div className="truncate font-semibold">{flow.name}</div>
        </div>
        {limits && (
          <span className="text-xs text-muted tabular-nums" title="Messages sent today, across all flows">
            {limits.sent_today}/{limits.max_per_day} today
          </span>
        )}
        <button
          type="button"
          aria-label="End session"
          onClick={() => end()}
          className="rounded-md p-1 text-muted hover:bg-surface-2"
        >
          <X size={18} />
        </button>
      </header>

      <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-5">
        {loading ? (
          <div className="flex items-center gap-2 text-sm text-muted">
            <Loader2 size={15} className="animate-spin" />
            Opening the contact page…
          </div>
        ) : step?.kind === "wait" ? (
          <SessionNotice
            title={`Next lead in ${countdown}s`}
            text="A short pause between messages keeps your outreach human-paced. You can change it in Settings."
          />
        ) : step?.kind === "limit_reached" ? (
          <SessionNotice
            title="Daily limit reached"
            text={`You've sent ${step.limits.sent_today} messages today. Come back tomorrow, or raise the limit in Settings.`}
          />
        ) : step?.kind === "done" ? (
          <>
            <SessionNotice
              good
              title={failedQueue ? "No failed leads left" : "All done"}
              text={
                failedQueue
                  ? "Every lead auto-send couldn't do has been handled."
                  : auto
                    ? `This run: ${sentCount} sent, ${failedCount} failed.`
                    : "Every lead in this flow has been handled."
              }
            />
            {auto && failedCount > 0 && (
              <Button variant="primary" className="w-full" onClick={() => props.current.onDoFailed()}>
                <Wrench size={15} />
                Do the {failedCount} failed by hand
              </Button>
            )}
          </>
        ) : step?.kind === "lead" ? (
          <SessionStep
            step={step}
            message={message}
            onMessage={setMessage}
            sent={sent}
            toast={showToast}
            autoSending={autoSending || sending}
            sending={sending}
            failedQueue={failedQueue}
            onReport={replaceReport}
          />
        ) : null}
        {auto && runLog.length > 0 && <SessionLog entries={runLog} />}
      </div>

      <footer className="flex flex-col gap-2 border-t border-border p-4">
        {row === "auto" && (
          <div className="grid grid-cols-2 gap-2">
            <Button title="Stop after this lead and let you take over" onClick={() => setPaused(true)}>
              <Pause size={14} />
              Pause
            </Button>
            <Button onClick={() => end()}>
              <Square size={12} fill="currentColor" />
              Stop
            </Button>
          </div>
        )}
        {row === "sent" && (
          <Button variant="primary" className="w-full" onClick={() => void next()}>
            <CircleCheck size={16} />
            Sent: next lead
          </Button>
        )}
        {row === "review" && (
          <>
            <Button variant="primary" className="w-full" onClick={() => void mark("sent")}>
              <Check size={16} />
              I've submitted it
            </Button>
            <div className="grid grid-cols-2 gap-2">
              <Button size="sm" title="Leave this one for now and go to the next lead" onClick={() => void mark("skipped")}>
                <SkipForward size={14} />
                Skip
              </Button>
              <Button
                size="sm"
                title="This business has no contact form: log it as “No form” and go to the next lead"
                onClick={() => void mark("no_form")}
              >
                <FileX size={14} />
                No contact form
              </Button>
              <Button size="sm" title="Never contact this business" onClick={() => void mark("do_not_contact")}>
                <Ban size={14} />
                Don't contact
              </Button>
              <Button size="sm" onClick={() => end()}>
                <Square size={12} fill="currentColor" />
                Stop
              </Button>
            </div>
            {auto && (
              <Button className="w-full" title="Let auto-send carry on" onClick={resumeAuto}>
                <Play size={14} />
                Resume auto-send
              </Button>
            )}
          </>
        )}
        {row === "paused" && (
          <div className="grid grid-cols-2 gap-2">
            <Button variant="primary" onClick={() => setPaused(false)}>
              <Play size={14} />
              Resume
            </Button>
            <Button onClick={() => end()}>
              <Square size={12} fill="currentColor" />
              Stop
            </Button>
          </div>
        )}
        {row === "end" && (
          <Button className="w-full" onClick={() => end()}>
            End session
          </Button>
        )}
        {back && (
          <button
            type="button"
            title="Reopen the lead before this one to redo it or log it differently"
            onClick={() => void previous()}
            className="flex w-full items-center justify-center gap-1 rounded-md py-1 text-xs text-muted hover:bg-surface-2 hover:text-fg"
          >
            <ChevronLeft size={14} />
            Previous lead
          </button>
        )}
      </footer>
    </aside>
  );
}
