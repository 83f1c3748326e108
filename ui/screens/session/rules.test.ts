import { describe, expect, it } from "vitest";
import type { FormField, SessionEvent } from "../../bridge/types";
import {
  canGoBack,
  contactPagePath,
  endCheck,
  fieldInputLabel,
  fieldsNeedYouText,
  footerRow,
  headerLabel,
  historyAfterNext,
  historyAfterPrevious,
  missingVarsText,
  needsYou,
  outcomeLabel,
  type PanelFlags,
} from "./rules";

describe("end check", () => {
  it.each([
    ["Stopped.", false, "silent"],
    ["The outreach browser was closed.", false, "end"],
    ["THE OUTREACH BROWSER WAS CLOSED.", false, "end"],
    ["No outreach session is running.", false, "end"],
    ["no OUTREACH session", false, "end"],
    ["No lead is open.", false, "toast"],
    ["stopped.", false, "toast"],
    ["No lead is open.", true, "silent"],
    ["The outreach browser was closed.", true, "silent"],
  ])("%j (ended %s)", (text, ended, verdict) => expect(endCheck(text, ended)).toBe(verdict));
});

describe("history", () => {
  it("after next: appended unless it is the last key", () => {
    let h: string[] = [];
    for (const k of ["a", "b", "b", "c"]) h = historyAfterNext(h, k);
    expect(h).toEqual(["a", "b", "c"]);
  });
  it("three leads opened, the third open: previous reopens the second", () => {
    expect(historyAfterPrevious(["a", "b", "c"], "b", true)).toEqual(["a", "b"]);
    // Again from the second: back to the first alone.
    expect(historyAfterPrevious(["a", "b"], "a", true)).toEqual(["a"]);
  });
  it("from done: the last lead reopened, all keys kept", () => {
    expect(historyAfterPrevious(["a", "b", "c"], "c", false)).toEqual(["a", "b", "c"]);
  });
  it("a reopened lead the history does not end with replaces the last key", () => {
    expect(historyAfterPrevious(["a", "b", "c"], "x", true)).toEqual(["a", "x"]);
    expect(historyAfterPrevious(["a"], "z", true)).toEqual(["z"]);
    expect(historyAfterPrevious([], "z", false)).toEqual(["z"]);
  });
  it.each([
    [false, "lead", ["a"], false],
    [false, "lead", ["a", "b"], true],
    [true, "lead", ["a", "b"], false],
    [false, "done", ["a"], true],
    [false, "done", [], false],
    [false, null, [], false],
  ])("can go back: loading %s, step %s, history %j", (loading, kind, h, can) => {
    const step = kind === null ? null : ({ kind } as SessionEvent);
    expect(canGoBack(loading, step, h)).toBe(can);
  });
});

describe("footer and header by state", () => {
  const f = (over: Partial<PanelFlags> = {}): PanelFlags => ({ auto: false, paused: false, loading: false, sent: false, sending: false, failedQueue: false, ...over });
  const lead = { kind: "lead" } as SessionEvent;
  const done = { kind: "done" } as SessionEvent;
  const wait = { kind: "wait" } as SessionEvent;
  it.each([
    ["auto before the first reply", null, f({ auto: true }), "auto"],
    ["auto with a lead", lead, f({ auto: true }), "auto"],
    ["auto, done", done, f({ auto: true }), "end"],
    ["review lead", lead, f(), "review"],
    ["review lead, sent", lead, f({ sent: true }), "sent"],
    ["review lead while loading", lead, f({ loading: true }), "end"],
    ["paused auto lead", lead, f({ auto: true, paused: true }), "review"],
    ["paused auto lead, its send under way", lead, f({ auto: true, paused: true, sending: true }), "paused"],
    ["paused auto lead, submitted while its send is under way", lead, f({ auto: true, paused: true, sending: true, sent: true }), "paused"],
    ["auto lead, its send under way", lead, f({ auto: true, sending: true }), "auto"],
    ["paused auto wait", wait, f({ auto: true, paused: true }), "paused"],
    ["paused auto done", done, f({ auto: true, paused: true }), "end"],
    ["review wait", wait, f(), "end"],
  ])("%s", (_n, step, flags, row) => expect(footerRow(step, flags)).toBe(row));

  it.each([
    [f({ failedQueue: true }), "Failed leads"],
    [f({ auto: true }), "Auto-sending"],
    [f({ auto: true, paused: true }), "Auto-send paused"],
    [f(), "Outreach session"],
  ])("header %j", (flags, label) => expect(headerLabel(flags)).toBe(label));
});

describe("step texts", () => {
  it.each([
    ["https://www.smile.co.za/contact-us/?x=1#form", "/contact-us"],
    ["https://smile.co.za/", ""],
    ["https://smile.co.za", ""],
    ["https://smile.co.za/kontakt%20us", "/kontakt%20us"],
    ["/contact", ""],
    ["not a url", ""],
  ])("contactPagePath(%j)", (url, path) => expect(contactPagePath(url)).toBe(path));

  it("input and outcome labels keep unknown words", () => {
    expect(["tel", "range", "textarea", "checkbox"].map(fieldInputLabel)).toEqual(["phone", "range", "long text", "tick box"]);
    expect(["no_form", "sent", "odd"].map(outcomeLabel)).toEqual(["No form", "Sent", "odd"]);
  });

  const field = (over: Partial<FormField>): FormField => ({ label: "x", input: "text", kind: null, required: false, filled: false, options: [], ...over });
  it.each([
    [{ required: true }, true],
    [{ required: true, filled: true }, false],
    [{ kind: "consent" }, true],
    [{ kind: "consent", filled: true }, false],
    [{}, false],
  ])("needs you: %j", (over, needs) => expect(needsYou(field(over))).toBe(needs));

  it("fields-need-you and missing-variable texts", () => {
    expect(fieldsNeedYouText(1)).toBe("1 field needs you. They're outlined in orange in the browser.");
    expect(fieldsNeedYouText(3)).toBe("3 fields need you. They're outlined in orange in the browser.");
    expect(missingVarsText(["my_name", "offer"])).toBe(
      "Empty in this message: {my_name}, {offer}. Check the wording, or fill in the flow's profile under Flows → Profiles.",
    );
  });
});
