import { describe, expect, it } from "vitest";
import type { ColumnFilter } from "../../bridge/types";
import { adsLabel, channelLink, describeColumnFilter, isEffectiveFilter, scoreTone } from "./columns";
import { buildLeadFilter, emptyControls, exportFileName, exportFilter, nextSort, replaceColumns, type LeadControls } from "./leadFilter";

describe("describeColumnFilter", () => {
  it.each<[ColumnFilter, string]>([
    [{ col: "name", op: "contains", value: " smile " }, 'Business name contains " smile "'],
    [{ col: "email", op: "not_contains", value: "@gmail." }, 'Email doesn\'t contain "@gmail."'],
    [{ col: "website", op: "empty" }, "Website is empty"],
    [{ col: "phone", op: "not_empty" }, "Phone isn't empty"],
    [{ col: "rating", op: "between", min: 4.5, max: null }, "Rating ≥ 4.5"],
    [{ col: "reviews", op: "between", min: 10, max: 100 }, "Reviews 10–100"],
    [{ col: "score", op: "between", min: null, max: 50 }, "Score ≤ 50"],
    [{ col: "channels", op: "any_of", values: ["facebook", "whatsapp"] }, "Has Facebook + WhatsApp"],
    [{ col: "status", op: "any_of", values: ["won", "new"] }, "Status: Won, New"],
    [{ col: "email_check", op: "any_of", values: ["found", "gone"] }, "Website check: Email found, gone"],
    [{ col: "mystery", op: "any_of", values: ["a", "b"] }, "mystery: a, b"],
  ])("%j reads %s", (f, text) => {
    expect(describeColumnFilter(f)).toBe(text);
  });
});

describe("isEffectiveFilter", () => {
  it.each<[ColumnFilter | null, boolean]>([
    [null, false],
    [{ col: "name", op: "contains", value: "   " }, false],
    [{ col: "name", op: "not_contains", value: " a" }, true],
    [{ col: "rating", op: "between", min: null, max: null }, false],
    [{ col: "rating", op: "between", min: 0, max: null }, true],
    [{ col: "status", op: "any_of", values: [] }, false],
    [{ col: "status", op: "any_of", values: ["new"] }, true],
    [{ col: "website", op: "empty" }, true],
    [{ col: "website", op: "not_empty" }, true],
  ])("%j → %s", (f, want) => {
    expect(isEffectiveFilter(f)).toBe(want);
  });
});

describe("scoreTone", () => {
  it.each([
    [100, "bad"],
    [80, "bad"],
    [79, "warn"],
    [50, "warn"],
    [49, "fg"],
    [20, "fg"],
    [19, "muted"],
    [0, "muted"],
  ])("%i is drawn in %s", (score, role) => {
    expect(scoreTone(score)).toContain(`text-${role}`);
  });
});

describe("channelLink and adsLabel", () => {
  it.each([
    ["whatsapp", "+27 (21) 555-0101", "https://wa.me/27215550101"],
    ["facebook", "https://www.facebook.com/Smile Studio?x=1", "https://www.facebook.com/Smile Studio?x=1"],
    ["instagram", "instagram.com/smile", "instagram.com/smile"],
  ])("%s %s opens %s", (key, value, url) => {
    expect(channelLink(key, value)).toBe(url);
  });

  it.each([
    [{ analytics: false, meta_pixel: true, google_ads: true }, "Runs ads: Meta Pixel (Facebook/Instagram ads), Google Ads"],
    [{ analytics: true, meta_pixel: false, google_ads: true }, "Runs ads: Google Ads"],
  ])("%j", (signals, text) => {
    expect(adsLabel({ signals })).toBe(text);
  });
});

const controls = (over: Partial<LeadControls> = {}): LeadControls => ({ ...emptyControls(), sort: null, desc: true, ...over });

describe("the lead filter", () => {
  it("always has the fourteen keys in order, with nothing chosen sending nulls and falses", () => {
    const f = buildLeadFilter(controls());
    expect(Object.keys(f)).toEqual([
      "search", "website", "has_phone", "has_email", "has_whatsapp", "runs_ads", "min_lead_score",
      "min_rating", "category", "status", "run_id", "columns", "sort", "desc",
    ]);
    expect(f).toEqual({
      search: null, website: null, has_phone: false, has_email: false, has_whatsapp: false, runs_ads: false,
      min_lead_score: null, min_rating: null, category: null, status: null, run_id: null, columns: [], sort: null, desc: true,
    });
  });

  it.each([
    ["hot", { min_lead_score: 50 }],
    ["missing", { website: "missing" }],
    ["has", { website: "has" }],
    ["phone", { has_phone: true }],
    ["email", { has_email: true }],
    ["whatsapp", { has_whatsapp: true }],
    ["ads", { runs_ads: true }],
  ] as const)("quick filter %s sets only %j", (quick, keys) => {
    expect(buildLeadFilter(controls({ quick }))).toEqual({ ...buildLeadFilter(controls()), ...keys });
  });

  it("sends the search as typed, the rating as a number and the other selects as chosen", () => {
    const col: ColumnFilter = { col: "phone", op: "empty" };
    const f = buildLeadFilter(
      controls({ search: " smile ", minRating: "4.5", category: "Dentist", status: "won", runId: 7, columns: [col], sort: "name", desc: false }),
    );
    expect(f).toMatchObject({ search: " smile ", min_rating: 4.5, category: "Dentist", status: "won", run_id: 7, columns: [col], sort: "name", desc: false });
  });
});

describe("sorting", () => {
  it.each([
    [{ sort: null, desc: true }, "lead_score", { sort: "lead_score", desc: false }],
    [{ sort: null, desc: true }, "review_count", { sort: "review_count", desc: true }],
    [{ sort: "name", desc: false }, "rating", { sort: "rating", desc: true }],
    [{ sort: "lead_score", desc: false }, "lead_score", { sort: "lead_score", desc: true }],
    [{ sort: "review_count", desc: true }, "review_count", { sort: "review_count", desc: false }],
    [{ sort: "review_count", desc: false }, "name", { sort: "name", desc: false }],
  ])("from %j, pressing %s gives %j", (current, key, next) => {
    expect(nextSort(current, key)).toEqual(next);
  });
});

describe("column filters, export name and export filter", () => {
  it("replaces a group's filters and keeps the others in order", () => {
    const a: ColumnFilter = { col: "email", op: "contains", value: "x" };
    const b: ColumnFilter = { col: "email_check", op: "any_of", values: ["found"] };
    const c: ColumnFilter = { col: "phone", op: "empty" };
    expect(replaceColumns([a, c, b], ["email", "email_check"], [])).toEqual([c]);
    const d: ColumnFilter = { col: "email", op: "empty" };
    expect(replaceColumns([a, c], ["email", "email_check"], [d])).toEqual([c, d]);
  });

  it.each([
    ["Café & Bar", "Caf  Bar.xlsx"],
    ["###", "leads.xlsx"],
    ["  Dentists, Cape Town  ", "Dentists Cape Town.xlsx"],
    ["../../etc/passwd", "etcpasswd.xlsx"],
    ["a_b-c 1", "a_b-c 1.xlsx"],
  ])("%j suggests %j", (name, file) => {
    expect(exportFileName(name)).toBe(file);
  });

  it("exports exactly the selection, in the table's order, whatever else is filtered", () => {
    const lead = buildLeadFilter(controls({ quick: "email", sort: "name", desc: false }));
    expect(exportFilter(new Set(), lead)).toBe(lead);
    expect(exportFilter(new Set(["k2", "k1"]), lead)).toEqual({ keys: ["k2", "k1"], sort: "name", desc: false });
  });
});
