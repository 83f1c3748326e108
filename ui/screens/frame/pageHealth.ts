// The page's own failures: its uncaught errors go to the program's log, and a page that the
// window had to start again (its process crashed, or ended past its memory line) says so once.
import { shellOp } from "../../bridge/transport";

// The log keeps this much of an error; the shell cuts again at its own limit.
const MAX_LOGGED = 4000;
// A page that fails in a loop would fill the log and keep the window's main thread writing it:
// this many errors a minute are logged, then one line says how many were left out.
export const REPORTS_PER_MINUTE = 5;
const MINUTE_MS = 60_000;

export const RESTART_PARAM = "restarted";
export const RESTART_TEXT: Record<string, string> = {
  memory: "The window used more memory than it may and was reloaded. Your leads and settings are saved.",
  crash: "The window stopped unexpectedly and was reloaded. Your leads and settings are saved.",
};

/** The text of an uncaught error or an unhandled rejection, with its stack where it has one. */
export function describeFailure(kind: string, reason: unknown): string {
  let text: string;
  if (reason instanceof Error) {
    // Some engines begin the stack with the name and message, WebKit's gives the frames only.
    const head = `${reason.name}: ${reason.message}`;
    const stack = reason.stack ?? "";
    text = stack.startsWith(head) ? stack : stack ? `${head}\n${stack}` : head;
  } else if (typeof reason === "string") text = reason;
  else {
    try {
      text = JSON.stringify(reason) ?? String(reason);
    } catch {
      text = String(reason);
    }
  }
  return `${kind}: ${wellFormed(text, MAX_LOGGED)}`;
}

const isHigh = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLow = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

/**
 * The text cut to at most `max` UTF-16 units, never between the two halves of a character, and
 * with each lone surrogate as U+FFFD: the shell reads only well-formed text and refuses a message
 * holding half a character whole.
 */
function wellFormed(text: string, max: number): string {
  let end = Math.min(text.length, max);
  if (end < text.length && isHigh(text.charCodeAt(end - 1)) && isLow(text.charCodeAt(end))) end--;
  // With the u flag a pair reads as one character, so only halves without their other match.
  return text.slice(0, end).replace(/\p{Cs}/gu, "\uFFFD");
}

/**
 * A report function that hands on at most REPORTS_PER_MINUTE texts a minute to `send`; at the
 * end of a minute that left some out, it sends one line with their number.
 */
export function pageErrorReporter(send: (text: string) => void): (text: string) => void {
  let sent = 0;
  let leftOut = 0;
  let minute: ReturnType<typeof setTimeout> | null = null;
  const endMinute = () => {
    if (leftOut > 0) send(`page errors left out of the log in the last minute: ${leftOut}`);
    sent = 0;
    leftOut = 0;
    minute = null;
  };
  return (text) => {
    if (minute === null) minute = setTimeout(endMinute, MINUTE_MS);
    if (sent < REPORTS_PER_MINUTE) {
      sent++;
      send(text);
    } else {
      leftOut++;
    }
  };
}

// Logging never fails the page: a shell that cannot take it is left alone.
const report = pageErrorReporter((text) => {
  shellOp<null>("log_error", { message: text }).catch(() => undefined);
});

let installed = false;

/** Sends the page's uncaught errors and unhandled rejections to the program's log. */
export function installPageErrorLog(target: Window = window): void {
  if (installed) return;
  installed = true;
  target.addEventListener("error", (e) => report(describeFailure("uncaught error", e.error ?? e.message)));
  target.addEventListener("unhandledrejection", (e) => report(describeFailure("unhandled rejection", e.reason)));
}

/**
 * The notice of a page the window started again, if this page is one; the address loses its
 * mark, so reloading the page by hand does not say it again.
 */
export function takeRestartNotice(target: Window = window): string | null {
  const url = new URL(target.location.href);
  const reason = url.searchParams.get(RESTART_PARAM);
  if (reason === null) return null;
  url.searchParams.delete(RESTART_PARAM);
  target.history.replaceState(target.history.state, "", url.pathname + url.search + url.hash);
  return RESTART_TEXT[reason] ?? RESTART_TEXT.crash;
}
