// The one place that talks to the native shell. Requests go out through the WebKit script
// message handler "corvantis" as JSON text and come back as a JSON envelope. The shell sends the
// envelope as the message of the post's rejection (its only reply that carries plain text); a
// post that resolves with the envelope text is read the same way. Events come in
// through window.__corvantis_event. Every reply, a whole lead list too, comes in its one message
// and is parsed once, envelope and value together.

export interface ShellHandler {
  postMessage(text: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { corvantis?: ShellHandler } };
    __corvantis_event?: (name: string, payload: unknown) => void;
  }
}

export type Message =
  | { kind: "invoke"; cmd: string; args: Record<string, unknown> }
  | { kind: "op"; op: string; args: Record<string, unknown> };

const NO_SHELL = "The desktop shell is not available.";
const BAD_REPLY = "The desktop shell sent a reply that could not be read.";
// A failure that is not an envelope is shown as it is only up to this length: anything longer
// is no message of the shell's, and a text of megabytes must never reach a toast.
const MAX_PLAIN_FAILURE = 2000;

function handler(): ShellHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.corvantis;
}

/** A reply as it arrived: the envelope's text (or a value) not yet read. */
export class Reply<T = unknown> {
  private reply: unknown;
  private readonly rejected: boolean;

  constructor(reply: unknown, rejected: boolean) {
    this.reply = reply;
    this.rejected = rejected;
  }

  /** True when the reply is a success envelope, told without reading it. */
  get ok(): boolean {
    const r = this.reply;
    if (typeof r === "string") return r.startsWith('{"ok":true');
    return !!r && typeof r === "object" && (r as { ok?: unknown }).ok === true;
  }

  /** Reads the reply once and lets go of its text. Failures throw their plain text. */
  read(): T {
    const reply = this.reply;
    this.reply = null;
    return readReply(reply, this.rejected) as T;
  }
}

function readReply(reply: unknown, rejected: boolean): unknown {
  let envelope: unknown = reply;
  if (typeof reply === "string") {
    try {
      envelope = JSON.parse(reply);
    } catch (e) {
      // A reply that starts as an envelope and cannot be read (a list too large for the memory
      // left) says why; a rejection that is not an envelope fails with its own short text.
      if (reply.startsWith('{"ok":')) throw `${BAD_REPLY} (${e instanceof Error ? e.message : String(e)})`;
      throw rejected && reply.length <= MAX_PLAIN_FAILURE ? reply : BAD_REPLY;
    }
  }
  if (rejected && !(envelope && typeof envelope === "object" && "ok" in envelope)) {
    throw typeof reply === "string" && reply.length <= MAX_PLAIN_FAILURE ? reply : BAD_REPLY;
  }
  if (envelope && typeof envelope === "object") {
    const env = envelope as { ok?: unknown; value?: unknown; error?: unknown };
    if (env.ok === true) return env.value === undefined ? null : env.value;
    if (env.ok === false) throw typeof env.error === "string" ? env.error : JSON.stringify(env.error ?? null);
  }
  throw BAD_REPLY;
}

// Sends one message; completes with its reply unread. A missing shell rejects with plain text.
async function send(message: Message): Promise<Reply> {
  const h = handler();
  if (!h) throw NO_SHELL;
  try {
    return new Reply(await h.postMessage(JSON.stringify(message)), false);
  } catch (e) {
    return new Reply(typeof e === "string" ? e : e instanceof Error ? e.message : BAD_REPLY, true);
  }
}

// Failures reject with the plain text so that callers can show it unchanged.
async function post(message: Message): Promise<unknown> {
  return (await send(message)).read();
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return post({ kind: "invoke", cmd, args }) as Promise<T>;
}

/**
 * Sends a command and completes with its reply unread, for replies large enough that the caller
 * decides when to read them, or not to: a lead list that a newer one has replaced in the
 * meantime is never read.
 */
export function invokeUnread<T>(cmd: string, args: Record<string, unknown> = {}): Promise<Reply<T>> {
  return send({ kind: "invoke", cmd, args }) as Promise<Reply<T>>;
}

export function shellOp<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return post({ kind: "op", op, args }) as Promise<T>;
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

function dispatch(name: string, payloadText: unknown): void {
  const set = listeners.get(name);
  if (!set || set.size === 0) return;
  let payload: unknown = payloadText;
  if (typeof payloadText === "string") {
    try {
      payload = JSON.parse(payloadText);
    } catch {
      console.error("event with unreadable payload", name);
      return;
    }
  }
  // A copy, so a handler that unsubscribes does not disturb this delivery.
  for (const fn of [...set]) {
    try {
      fn(payload);
    } catch (e) {
      console.error("event handler failed", name, e);
    }
  }
}

export function installEventSink(): void {
  if (typeof window !== "undefined") window.__corvantis_event = dispatch;
}
installEventSink();

/** Subscribes to a named event; completes with the function that stops listening. */
export function listen(name: string, fn: Listener): Promise<() => void> {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  // Wrapped so the same handler subscribed twice is two subscriptions.
  const entry: Listener = (p) => fn(p);
  set.add(entry);
  let stopped = false;
  return Promise.resolve(() => {
    if (stopped) return;
    stopped = true;
    listeners.get(name)?.delete(entry);
  });
}
