import { describe, expect, it } from "vitest";
import type { Health, PlaceRow } from "../../bridge/types";
import { makeLead } from "../../fake/leads";
import {
  emailEmptyState,
  healthFacts,
  marketingRows,
  outreachLabel,
  pagePathLabel,
  personCopyText,
  personDetail,
  reasonLines,
  showsMarketing,
  showsPhonesSocials,
  verdictFor,
} from "./leadDetail";

describe("pagePathLabel", () => {
  it.each([
    ["https://smile.co.za/contact/", "/contact"],
    ["https://smile.co.za/contact", "/contact"],
    ["https://smile.co.za/", "the homepage"],
    ["https://smile.co.za", "the homepage"],
    ["https://smile.co.za/?page=2#top", "the homepage"],
    ["https://smile.co.za/about/team/?x=1#people", "/about/team"],
    ["https://smile.co.za/contact//", "/contact/"],
    ["https://smile.co.za/kontak%20ons/", "/kontak%20ons"],
    ["smile.co.za/contact", "smile.co.za/contact"],
    ["", ""],
  ])("%j gives %j", (url, label) => {
    expect(pagePathLabel(url)).toBe(label);
  });
});

describe("verdictFor", () => {
  it.each([
    [100, "Strong lead: needs a new website"],
    [80, "Strong lead: needs a new website"],
    [79, "Good lead: website has clear problems"],
    [50, "Good lead: website has clear problems"],
    [49, "Website could be improved"],
    [20, "Website could be improved"],
    [19, "Website looks modern"],
    [0, "Website looks modern"],
  ])("%i → %s", (score, text) => {
    expect(verdictFor(score)).toBe(text);
  });
});

describe("reasonLines", () => {
  it.each<[string[] | null, string[]]>([
    [["Looks modern"], []],
    [["Not mobile-friendly", "", "Slow (4.2s)"], ["Not mobile-friendly", "Slow (4.2s)"]],
    [["No website"], ["No website"]],
    [[], []],
    [null, []],
  ])("%j → %j", (reasons, lines) => {
    expect(reasonLines(reasons)).toEqual(lines);
  });
});

describe("healthFacts", () => {
  const base: Health = { lead_score: 40, lead_reasons: [], site_status: "ok" };
  const facts = (h: Partial<Health> | null) => healthFacts(h === null ? null : { ...base, ...h });

  it("lists every known fact in display order", () => {
    expect(
      facts({
        contact_form: false,
        response_secs: 2.34,
        copyright_year: 2019,
        https: "not_forced",
        mobile_friendly: true,
        platform: "WordPress",
      }),
    ).toEqual([
      { label: "Built with", text: "WordPress" },
      { label: "Mobile-friendly", yes: true },
      { label: "Security", text: "HTTPS not enforced" },
      { label: "Copyright", text: "© 2019" },
      { label: "Load time", text: "2.3s" },
      { label: "Contact form", yes: false },
    ]);
  });

  it.each<[string, Partial<Health> | null, ReturnType<typeof healthFacts>]>([
    ["no health at all", null, []],
    ["nothing known", {}, []],
    ["an empty platform", { platform: "" }, []],
    ["mobile_friendly false (known, not absent)", { mobile_friendly: false }, [{ label: "Mobile-friendly", yes: false }]],
    ["https yes", { https: "yes" }, [{ label: "Security", text: "Secure (HTTPS)" }]],
    ["https no", { https: "no" }, [{ label: "Security", text: "Not secure (no HTTPS)" }]],
    ["copyright year 0", { copyright_year: 0 }, []],
    ["a response time the back end wrote as null", { response_secs: null }, []],
    ["a whole-second response time", { response_secs: 4 }, [{ label: "Load time", text: "4.0s" }]],
    ["contact form found", { contact_form: true }, [{ label: "Contact form", yes: true }]],
  ])("%s", (_label, h, want) => {
    expect(facts(h)).toEqual(want);
  });
});

describe("emailEmptyState", () => {
  const T = "2026-03-01T12:00:00Z";
  it.each<[string | null, boolean, PlaceRow["enrich_status"], string, boolean]>([
    [null, true, null, "Looking for emails…", true],
    [null, false, null, "Not checked yet.", false],
    [T, false, "blocked", "This website blocks automated checks. Try opening it yourself.", false],
    [T, true, "blocked", "This website blocks automated checks. Try opening it yourself.", false],
    [T, false, "unreachable", "The website didn't respond.", false],
    [T, false, "not_found", "No email address published on the website.", false],
    [T, false, "social_only", "No email address published on the website.", false],
    [T, true, "found", "No email address published on the website.", false],
  ])("checked %s, enriching %s, status %s", (enriched_at, enriching, enrich_status, text, busy) => {
    expect(emailEmptyState({ enriched_at, enrich_status }, enriching)).toEqual({ text, busy });
  });
});

describe("outreachLabel", () => {
  const at = "2026-02-27T14:30:00Z";
  const date = new Date(at).toLocaleDateString();
  it.each([
    ["pending", "Queued"],
    ["sent", `Sent · ${date}`],
    ["skipped", `Skipped · ${date}`],
    ["no_form", `No form found · ${date}`],
    ["failed", `Failed · ${date}`],
    ["bounced", `bounced · ${date}`],
  ])("%s → %s", (state, text) => {
    expect(outreachLabel({ state: state as "sent", updated_at: at })).toBe(text);
  });
});

describe("people", () => {
  it.each([
    [{ name: "Priya Naidoo", role: "Dentist", email: "priya@smile.co.za" }, "Priya Naidoo <priya@smile.co.za>", "Dentist · priya@smile.co.za"],
    [{ name: "Sam Jacobs", role: "Practice manager" }, "Sam Jacobs", "Practice manager"],
    [{ name: "Lee", email: "lee@smile.co.za" }, "Lee <lee@smile.co.za>", "lee@smile.co.za"],
    [{ name: "Lee Daniels" }, "Lee Daniels", ""],
  ])("%j copies %j", (person, copy, detail) => {
    expect(personCopyText(person)).toBe(copy);
    expect(personDetail(person)).toBe(detail);
  });
});

describe("which website blocks show", () => {
  const lead = (over: Partial<PlaceRow>): PlaceRow => ({ ...makeLead(1), socials: {}, phones: [], ...over });

  it.each<[string, Partial<PlaceRow>, boolean]>([
    ["nothing found", {}, false],
    ["a WhatsApp number only", { socials: { whatsapp: "+27 82 555 0199" } }, true],
    ["further phones only", { phones: ["021 555 0143"] }, true],
    ["one social link", { socials: { tiktok: "https://www.tiktok.com/@x" } }, true],
    ["an empty WhatsApp value", { socials: { whatsapp: "" } }, false],
  ])("phones & socials with %s: %s", (_label, over, shown) => {
    expect(showsPhonesSocials(lead(over))).toBe(shown);
  });

  const ok: Health = { lead_score: 10, lead_reasons: ["Looks modern"], site_status: "ok" };
  it.each<[string, Partial<PlaceRow>, boolean]>([
    ["checked, site ok", { enriched_at: "2026-03-01T12:00:00Z", health: ok }, true],
    ["checked, parked", { enriched_at: "2026-03-01T12:00:00Z", health: { ...ok, site_status: "parked_or_empty" } }, false],
    ["checked, HTTP error", { enriched_at: "2026-03-01T12:00:00Z", health: { ...ok, site_status: "http_500" } }, false],
    ["checked, no health", { enriched_at: "2026-03-01T12:00:00Z", health: null }, false],
    ["never checked", { enriched_at: null, health: ok }, false],
  ])("marketing when %s: %s", (_label, over, shown) => {
    expect(showsMarketing(lead(over))).toBe(shown);
  });

  it("always lists the five marketing rows, with details only for tools found", () => {
    expect(marketingRows({ analytics: false, meta_pixel: true, google_ads: true, live_chat: "Tawk.to" })).toEqual([
      { label: "Google Analytics", on: false, detail: null },
      { label: "Facebook / Instagram ads", on: true, detail: "Meta Pixel installed" },
      { label: "Google Ads", on: true, detail: null },
      { label: "Online booking", on: false, detail: null },
      { label: "Live chat", on: true, detail: "Tawk.to" },
    ]);
  });
});
