import { afterEach, describe, expect, it } from "vitest";
import { api } from "../bridge";
import { installFakeBackend, type FakeBackend } from "./backend";
import shapes from "./fixtures/outreach-shapes.json";
import { render, storeFlow } from "./outreach";

// The shapes of the stored records; the session's replies are checked below.
const { "FlowLead.place": _place, ...rest } = shapes;
const recordShapes = Object.fromEntries(Object.entries(rest).filter(([k]) => !sessionShape(k)));
function sessionShape(kind: string) {
  return /^(SessionEvent|OutreachLimits|FillReport|FormField|SubmitOutcome|SubmittedEvent)/.test(kind);
}

let fake: FakeBackend;
afterEach(() => fake?.uninstall());

function install() {
  fake = installFakeBackend({
    state: { projects: [{ id: 2, name: "Dentists", created_at: "2026-02-20T09:00:00Z", place_count: 0, run_count: 0 }] },
    leads: [{ projectId: 2, count: 12 }],
  });
}

describe("the fake's outreach records", () => {
  it("have the back end's keys in its order", async () => {
    install();
    const templates = await api.listTemplates("contact_form");
    const profiles = await api.listProfiles();
    const flow = await api.createFlow(2, "contact_form", "Intro", templates[0].id, profiles[0].id);
    const added = await api.addToFlow(flow.id, ["place-2", "place-3"], null);
    const [lead] = await api.flowLeads(flow.id);
    const preview = await api.previewTemplate("S", "B", 2, null, templates[0].form, null);
    const keys = (v: object) => Object.keys(v);
    expect({
      Flow: keys(flow),
      FlowStats: keys(flow.stats),
      FlowLead: keys(lead),
      Template: keys(templates[0]),
      FormAnswers: keys(templates[0].form),
      Profile: keys(profiles[0]),
      TemplatePreview: keys(preview),
      RenderedText: keys(preview.subject),
      AddToFlowResult: keys(added),
      TemplateVariable: keys((await api.templateVariables())[0]),
    }).toEqual(recordShapes);
    // The flow lead carries the stored place, not the lead table's row: the screens read only these.
    for (const k of ["key", "name", "category", "website", "contact_url", "do_not_contact"]) {
      expect(shapes["FlowLead.place"]).toContain(k);
      expect(lead.place).toHaveProperty(k);
    }
  });
});

describe("the fake's outreach session", () => {
  it("replies with the back end's keys in its order", async () => {
    install();
    const [template] = await api.listTemplates("contact_form");
    const [profile] = await api.listProfiles();
    const flow = await api.createFlow(2, "contact_form", "Intro", template.id, profile.id);
    await api.addToFlow(flow.id, ["place-2", "place-3"], null);
    fake.state.outreach.session = { waitAfterSent: 5, leads: { "place-3": { blocker: "CAPTCHA: needs you" } } };
    const started = await api.startSession(flow.id, "auto", "pending");
    const lead = await api.sessionNext();
    const sent = await api.sessionAutoSubmit();
    const wait = await api.sessionNext();
    fake.state.outreach.session.sentToday = fake.state.settings.max_sends_per_day;
    const limit = await api.sessionNext();
    fake.state.outreach.session.sentToday = 0;
    const blocked = await api.sessionNext();
    const failed = await api.sessionAutoSubmit();
    const done = await api.sessionNext();
    const keys = (v: object) => Object.keys(v);
    if (lead.kind !== "lead" || blocked.kind !== "lead") throw new Error("no lead opened");
    expect([wait.kind, limit.kind, done.kind, blocked.blocker, failed]).toEqual([
      "wait",
      "limit_reached",
      "done",
      "CAPTCHA: needs you",
      { outcome: "failed", reason: "CAPTCHA: needs you" },
    ]);
    expect({
      "SessionEvent.lead": keys(lead),
      "SessionEvent.wait": keys(wait),
      "SessionEvent.limit_reached": keys(limit),
      "SessionEvent.done": keys(done),
      OutreachLimits: keys(lead.limits),
      FillReport: keys(lead.report),
      FormField: keys(lead.report.fields[0]),
      SubmitOutcome: keys(sent),
    }).toEqual(Object.fromEntries(Object.entries(shapes).filter(([k]) => sessionShape(k) && k !== "SubmittedEvent")));
    // A session step's lead and start_session's flow are the records checked above.
    expect(keys(lead.lead)).toEqual(shapes.FlowLead);
    expect(keys(started)).toEqual(shapes.Flow);
  });
});

describe("add_to_flow", () => {
  it("counts each lead under the first rule that applies, in order", async () => {
    install();
    const places = fake.state.places["2"];
    const place = (k: string) => places.find((p) => p.key === k)!;
    place("place-2").do_not_contact = true;
    // No website, but a known contact page: taken.
    place("place-6").contact_url = "https://example.com/contact";
    storeFlow(fake.state.outreach, { id: 50, project_id: 2 }, ["place-3"]);
    storeFlow(fake.state.outreach, { id: 51, project_id: 2 }, [{ key: "place-4", state: "sent" }]);
    storeFlow(fake.state.outreach, { id: 52, project_id: 2, kind: "email" }, [{ key: "place-5", state: "sent" }]);
    // do-not-contact beats no website; no website beats already in the flow.
    place("place-1").do_not_contact = true;
    const r = await api.addToFlow(50, ["place-1", "place-2", "place-11", "place-3", "place-4", "place-5", "place-6", "nope"], null);
    expect(r).toEqual({ added: 2, already_in_flow: 1, do_not_contact: 2, no_website: 1, already_contacted: 1 });
    expect((await api.flowLeads(50)).map((l) => l.place_key)).toEqual(["place-3", "place-5", "place-6"]);
  });

  it("takes the leads not contacted yet, or every lead matching a filter", async () => {
    install();
    storeFlow(fake.state.outreach, { id: 51, project_id: 2 }, [{ key: "place-4", state: "sent" }]);
    storeFlow(fake.state.outreach, { id: 50, project_id: 2 });
    const r = await api.addToFlow(50, null, { not_contacted: true });
    // 12 leads: 3 without a website, 1 already sent a message.
    expect(r).toEqual({ added: 8, already_in_flow: 0, do_not_contact: 0, no_website: 3, already_contacted: 0 });
    await expect(api.addToFlow(99, null, null)).rejects.toThrow("not found: flow 99");
  });
});

describe("the fake's renderer", () => {
  it.each([
    ["Hi {contact_first_name|there}", {}, "Hi there", []],
    ["{business} in {city}", { business: "Smile" }, "Smile in ", ["city"]],
    ["{my_name}{my_name}", {}, "", ["my_name"]],
  ])("%j", (text, values, out, missing) => expect(render(text, values)).toEqual({ text: out, missing }));
});
