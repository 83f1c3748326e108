import { describe, expect, it } from "vitest";
import type { TemplatePreview } from "../../bridge/types";
import {
  defaultFormAnswers,
  insertAt,
  missingNames,
  missingWarning,
  needsOptOutTip,
  newTemplateBody,
  optOutPattern,
  previewCustomAnswers,
  savePayload,
} from "./rules";

describe("optOutPattern", () => {
  it.each([
    [newTemplateBody, false],
    ["Reply STOP to opt out", true],
    ["No opt-out here", true],
    ["optout", true],
    ["I wont contact you again", true],
    ["I won't contact you again", true],
    ["Thanks for replying", true],
    ["If it's NOT RELEVANT, fine", true],
    ["I won’t contact you again", false],
    ["opt\nout", false],
    ["Hello there", false],
  ])("%j matches: %s", (text, match) => expect(optOutPattern.test(text)).toBe(match));

  it("the tip shows for a message without an opt-out line, never for an empty one", () => {
    expect(needsOptOutTip(newTemplateBody)).toBe(true);
    expect(needsOptOutTip("")).toBe(false);
    expect(needsOptOutTip("Just let me know")).toBe(false);
  });
});

describe("missing variables warning", () => {
  const preview = (subject: string[], body: string[]): TemplatePreview => ({
    subject: { text: "", missing: subject },
    body: { text: "", missing: body },
    form: null,
    lead_name: null,
  });
  it("subject's names first, each once", () => {
    const names = missingNames(preview(["business", "my_name"], ["my_name", "offer"]));
    expect(names).toEqual(["business", "my_name", "offer"]);
    expect(missingWarning(names)).toBe(
      "Empty for this lead: {business}, {my_name}, {offer}. Add a fallback, or fill in the profile's details under Profiles.",
    );
  });
  it("nothing before the first preview", () => expect(missingNames(null)).toEqual([]));
});

describe("preview's custom answers", () => {
  it("labels by the first word, options joined by or, missing rows empty, blank fields left out", () => {
    const editor = [
      ...defaultFormAnswers().custom,
      { field: "  budget , money", answer: "{offer}" },
      { field: "   ", answer: "ignored" },
      { field: "timeline", answer: "" },
    ];
    const rendered = {
      ...defaultFormAnswers(),
      custom: [
        { field: editor[0].field, answer: "Google" },
        { field: editor[1].field, answer: "General Enquiry|General Inquiry|General|Other" },
        { field: "  budget , money", answer: "" },
      ],
    };
    expect(previewCustomAnswers(editor, rendered)).toEqual([
      { label: "how did you hear", value: "Google" },
      { label: "topic", value: "General Enquiry or General Inquiry or General or Other" },
      { label: "budget", value: "" },
      { label: "timeline", value: "" },
    ]);
  });
});

describe("save payload", () => {
  it("keeps the answers as typed and only complete other questions, untrimmed", () => {
    const form = {
      ...defaultFormAnswers(),
      name: "  {my_name} ",
      custom: [
        { field: " budget ", answer: " ask me " },
        { field: "words only", answer: "  " },
        { field: "", answer: "answer only" },
      ],
    };
    expect(savePayload(null, "Intro", "", "Hi", form)).toEqual({
      id: null,
      channel: "contact_form",
      name: "Intro",
      subject: "",
      body: "Hi",
      form: { ...form, custom: [{ field: " budget ", answer: " ask me " }] },
    });
  });
});

describe("variable insertion", () => {
  it.each([
    ["Hello world", 6, 11, "Hello {x}", 9],
    ["Hello world", 5, 5, "Hello{x} world", 8],
    ["Hi", null, null, "Hi{x}", 5],
    ["", 0, 0, "{x}", 3],
  ])("%j at %s..%s", (text, s, e, out, caret) => expect(insertAt(text, "{x}", s, e)).toEqual({ text: out, caret }));
});
