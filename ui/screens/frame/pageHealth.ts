// The page's own failures: its uncaught errors go to the program's log, and a page that the
// window had to start again (its process crashed, or ended past its memory line) says so once.
import { shellOp } from "../../bridge/transport";

// The log keeps this much of an error; the shell cuts again at its own limit.
const MAX_LOGGED = 4000;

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
  return `${kind}: ${text.slice(0, MAX_LOGGED)}`;
}

function report(text: string): void {
  // Logging never fails the page: a shell that cannot take it is left alone.
  shellOp<null>("log_error", { message: text }).catch(() => undefined);
}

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
