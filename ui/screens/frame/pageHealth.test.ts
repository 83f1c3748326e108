import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBackend, type FakeBackend } from "../../fake/backend";
import { describeFailure, installPageErrorLog, RESTART_TEXT, takeRestartNotice } from "./pageHealth";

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
