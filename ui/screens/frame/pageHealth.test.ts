import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend, type FakeBackend } from "../../fake/backend";
import {
  describeFailure,
  installPageErrorLog,
  pageErrorReporter,
  REPORTS_PER_MINUTE,
  RESTART_TEXT,
  takeRestartNotice,
} from "./pageHealth";

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
});
afterEach(() => fake.uninstall());

const settle = () => new Promise((r) => setTimeout(r, 0));
const logged = () => fake.calls.filter((c) => c.kind === "op" && c.name === "log_error").map((c) => c.args.message);

describe("the page's uncaught errors reach the program's log", () => {
  it("sends an uncaught error and an unhandled rejection, each once, with their texts", async () => {
    installPageErrorLog();
    installPageErrorLog(); // a second install adds no second report
    const boom = new TypeError("rows is undefined");
    window.dispatchEvent(new ErrorEvent("error", { error: boom, message: boom.message }));
    const rejection = new Event("unhandledrejection") as Event & { reason: unknown };
    rejection.reason = "database error: disk full";
    window.dispatchEvent(rejection);
    await settle();
    const messages = logged();
    expect(messages).toHaveLength(2);
    expect(messages[0]).toMatch(/^uncaught error: TypeError: rows is undefined/);
    expect(messages[1]).toBe("unhandled rejection: database error: disk full");
  });

  it.each([
    ["an error", new RangeError("Out of memory"), /^x: RangeError: Out of memory/],
    ["a text", "gone", /^x: gone$/],
    ["a value", { code: 3 }, /^x: \{"code":3\}$/],
    ["nothing", undefined, /^x: undefined$/],
    ["a text of megabytes, cut", "y".repeat(5_000_000), /^x: y{4000}$/],
  ])("describes %s", (_label, reason, text) => {
    expect(describeFailure("x", reason)).toMatch(text);
  });

  // The shell reads only well-formed text: a message holding half of a surrogate pair is refused
  // whole, and the error would never be logged.
  const wellFormed = (s: string) => new TextDecoder().decode(new TextEncoder().encode(s)) === s;
  const smile = "\u{1F600}";
  it.each([
    ["an emoji the cut falls in", "y".repeat(3999) + smile + "tail", "y".repeat(3999)],
    ["an emoji that ends at the cut", "y".repeat(3998) + smile + "tail", "y".repeat(3998) + smile],
    ["a lone high surrogate", "a\uD83Db", "a\uFFFDb"],
    ["a lone low surrogate", "\uDE00a", "\uFFFDa"],
    ["a pair in the wrong order", "\uDE00\uD83D", "\uFFFD\uFFFD"],
    ["a high surrogate at the end", "ab\uD83D", "ab\uFFFD"],
    ["an error's message with a lone surrogate", new Error("bad \uD800 text"), "Error: bad \uFFFD text"],
    ["line and direction controls, kept for the shell to show", "a\u0085b\u2028c\u202Ed", "a\u0085b\u2028c\u202Ed"],
    ["a megabyte of two-byte characters", "\u00E9".repeat(1_000_000), "\u00E9".repeat(4000)],
  ])("sends well-formed text for %s", (_label, reason, text) => {
    const described = describeFailure("x", reason);
    expect(wellFormed(described)).toBe(true);
    if (reason instanceof Error) expect(described.startsWith(`x: ${text}`)).toBe(true);
    else expect(described).toBe(`x: ${text}`);
  });
});

describe("a page that fails over and over", () => {
  afterEach(() => vi.useRealTimers());

  it("logs a few errors a minute, then one line of how many were left out", () => {
    vi.useFakeTimers();
    const sent: string[] = [];
    const report = pageErrorReporter((text) => sent.push(text));
    for (let i = 0; i < 1000; i++) report(`e${i}`);
    expect(sent).toEqual(Array.from({ length: REPORTS_PER_MINUTE }, (_, i) => `e${i}`));

    vi.advanceTimersByTime(60_000);
    expect(sent.slice(REPORTS_PER_MINUTE)).toEqual([
      `page errors left out of the log in the last minute: ${1000 - REPORTS_PER_MINUTE}`,
    ]);
    // The next minute logs its own; a minute that left nothing out ends without a count.
    report("later");
    vi.advanceTimersByTime(60_000);
    expect(sent.slice(REPORTS_PER_MINUTE + 1)).toEqual(["later"]);
  });

  it("sends a bounded number of messages for a thousand uncaught errors", async () => {
    installPageErrorLog();
    for (let i = 0; i < 1000; i++) {
      const boom = new Error(`failure ${i}`);
      window.dispatchEvent(new ErrorEvent("error", { error: boom, message: boom.message }));
    }
    await settle();
    expect(logged().length).toBeLessThanOrEqual(REPORTS_PER_MINUTE);
  });
});

describe("a page the window started again", () => {
  afterEach(() => window.history.replaceState(null, "", "/"));

  it.each([
    ["memory", RESTART_TEXT.memory],
    ["crash", RESTART_TEXT.crash],
    ["anything else", RESTART_TEXT.crash],
  ])("says why once (%s) and leaves the address without its mark", (reason, text) => {
    window.history.replaceState(null, "", `/index.html?restarted=${encodeURIComponent(reason)}#x`);
    expect(takeRestartNotice()).toBe(text);
    expect(window.location.pathname + window.location.search + window.location.hash).toBe("/index.html#x");
    expect(takeRestartNotice()).toBeNull();
  });

  it("says nothing on a page started as usual", () => {
    window.history.replaceState(null, "", "/index.html");
    expect(takeRestartNotice()).toBeNull();
  });
});
