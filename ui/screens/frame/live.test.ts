import { describe, expect, it } from "vitest";
import type { EnrichProgress, PlaceEvent } from "../../bridge/types";
import { initialLiveRunState, onCell, onEnrich, onPlace, onProgress, onWarning, updateLive } from "./live";

const place = (i: number, is_new = true): PlaceEvent => ({
  run_id: 1, project_id: 1, total: i, is_new, name: `P${i}`, category: "", address: "",
});
const enrich = (over: Partial<EnrichProgress>): EnrichProgress => ({
  run_id: 1, project_id: 1, done: 1, total: 10, found: 0, name: "Lead", phase: "http", ...over,
});

describe("live run state", () => {
  it("counts new places and keeps the six newest first", () => {
    let s = initialLiveRunState();
    for (let i = 1; i <= 8; i++) s = onPlace(place(i, i % 2 === 0))(s);
    expect(s.newCount).toBe(4);
    expect(s.recent.map((p) => p.name)).toEqual(["P8", "P7", "P6", "P5", "P4", "P3"]);
  });

  it.each(["started", "done", "split", "failed"] as const)("a %s cell raises only its own counter", (status) => {
    const s = onCell({ run_id: 1, center: { lat: 0, lng: 0, zoom: 12 }, depth: 0, status })(initialLiveRunState());
    expect(s.cells).toEqual({ started: 0, done: 0, split: 0, failed: 0, [status]: 1 });
  });

  it.each([
    ["without lead_score or email", {}, 0, []],
    ["with a score of 49", { lead_score: 49 }, 0, []],
    ["with a score of 50 and an email", { lead_score: 50, email: "a@b.co" }, 1, [{ name: "Lead", email: "a@b.co" }]],
  ])("website-check progress %s", (_label, over, hot, emails) => {
    const s = onEnrich(enrich(over))(initialLiveRunState());
    expect(s.enrich).toEqual({ done: 1, total: 10, found: 0, hot, phase: "http" });
    expect(s.recentEmails).toEqual(emails);
  });

  it("adds hot leads to the previous count and replaces progress and warnings in order", () => {
    let s = onEnrich(enrich({ lead_score: 80 }))(initialLiveRunState());
    s = onEnrich(enrich({ done: 2, lead_score: 90, phase: "browser" }))(s);
    s = onProgress({ run_id: 1, stage: "search", done: 12, total: null, name: "x" })(s);
    s = onWarning("first")(onWarning("zero")(s));
    expect(s.enrich).toMatchObject({ done: 2, hot: 2, phase: "browser" });
    expect([s.done, s.total, s.warnings]).toEqual([12, null, ["zero", "first"]]);
  });

  it("builds a new map and state instead of changing the old ones", () => {
    const m1 = updateLive(new Map(), 3, onWarning("w"));
    const before = m1.get(3);
    const m2 = updateLive(m1, 3, onWarning("v"));
    expect(m2).not.toBe(m1);
    expect(before!.warnings).toEqual(["w"]);
    expect(m2.get(3)!.warnings).toEqual(["w", "v"]);
  });
});
