import { FileText, Mail, MessageCircle, Send } from "lucide-react";
import { describe, expect, it } from "vitest";
import type { Flow, FlowLead, FlowStats } from "../../bridge/types";
import { makeLead } from "../../fake/leads";
import {
  addToFlowSummary,
  canStartSession,
  flowCardCounts,
  flowCardLine,
  flowKindIcons,
  flowLeadPageText,
  flowLeadState,
  flowProgress,
  flowStatusTones,
} from "./rules";

const zero = { added: 0, already_in_flow: 0, do_not_contact: 0, no_website: 0, already_contacted: 0 };
const stats = (over: Partial<FlowStats> = {}): FlowStats => ({ total: 0, pending: 0, sent: 0, skipped: 0, no_form: 0, failed: 0, ...over });
const NOW = Date.parse("2026-03-01T12:00:00Z");
const flow = (over: Partial<Flow> = {}): Flow => ({
  id: 1,
  project_id: 2,
  kind: "contact_form",
  name: "Intro",
  template_id: 1,
  template_name: "Quick introduction",
  profile_id: 1,
  profile_name: "My business",
  status: "active",
  created_at: "2026-03-01T11:55:00Z",
  updated_at: "2026-03-01T11:55:00Z",
  stats: stats({ total: 3, pending: 3 }),
  ...over,
});

describe("addToFlowSummary", () => {
  it.each([
    [{ ...zero, added: 12, already_in_flow: 3, do_not_contact: 1 }, "Added 12 leads (skipped 1 marked do-not-contact, 3 already in this flow)"],
    [{ ...zero, added: 1 }, "Added 1 lead"],
    [{ ...zero, no_website: 2, already_contacted: 1 }, "Added 0 leads (skipped 1 already contacted, 2 without a website)"],
    [{ ...zero, added: 1500 }, "Added 1500 leads"],
  ])("%j", (r, text) => expect(addToFlowSummary(r)).toBe(text));
});

describe("flow card", () => {
  it.each([
    [{}, "Quick introduction · as My business · 5 min ago"],
    [{ template_name: null }, "No template · as My business · 5 min ago"],
    [{ profile_name: "" }, "Quick introduction · 5 min ago"],
    [{ profile_name: null, template_name: null }, "No template · 5 min ago"],
  ])("second line of %j", (over, line) => expect(flowCardLine(flow(over), NOW)).toBe(line));

  it.each([
    [stats({ total: 10, pending: 4 }), 0.6],
    [stats(), 0],
    [stats({ total: 5, pending: 5 }), 0],
  ])("progress of %j", (s, p) => expect(flowProgress(s)).toBeCloseTo(p));

  it.each([
    [stats({ total: 10, pending: 4, sent: 6 }), ["6 sent", "4 to go"]],
    [stats({ total: 9, sent: 2, failed: 3, skipped: 1, no_form: 3 }), ["2 sent", "0 to go", "3 failed", "4 skipped"]],
    [stats({ total: 12000, pending: 12000 }), ["0 sent", `${(12000).toLocaleString()} to go`]],
  ])("counts of %j", (s, counts) => expect(flowCardCounts(s).map((c) => `${c.value} ${c.word}`)).toEqual(counts));

  it("status tones and kind icons fall back for unknown words", () => {
    expect(["active", "paused", "done", "archived"].map(flowStatusTones)).toEqual(["accent", "warn", "good", "neutral"]);
    expect(["contact_form", "email", "whatsapp", "sms"].map(flowKindIcons)).toEqual([FileText, Mail, MessageCircle, Send]);
    expect(flowLeadState("failed")).toEqual({ label: "Failed", tone: "bad" });
    expect(flowLeadState("odd")).toEqual({ label: "odd", tone: "neutral" });
  });
});

describe("contact page text", () => {
  const lead = (url: string, contact_url: string, website: string): FlowLead => ({
    flow_id: 1,
    place_key: "k",
    state: "pending",
    message: "",
    url,
    reason: "",
    updated_at: "",
    place: { ...makeLead(1), contact_url, website },
  });
  it.each([
    ["", "https://www.smile.co.za/contact-us/", "https://www.smile.co.za/", "smile.co.za/contact-us"],
    ["https://forms.example.com/f/1", "/contact/", "https://www.smile.co.za/", "forms.example.com/contact"],
    ["", "", "https://www.smile.co.za/", "smile.co.za"],
    ["", "", "", ""],
  ])("url %j, contact %j, site %j", (url, contact, site, text) => expect(flowLeadPageText(lead(url, contact, site))).toBe(text));
});

describe("start rule", () => {
  it.each([
    ["active with leads to go", flow(), false, true],
    ["paused", flow({ status: "paused" }), false, false],
    ["done can start again", flow({ status: "done" }), false, true],
    ["nothing to go", flow({ stats: stats({ total: 3, sent: 3 }) }), false, false],
    ["a session elsewhere", flow(), true, false],
  ])("%s", (_n, f, running, can) => expect(canStartSession(f, running)).toBe(can));
});
