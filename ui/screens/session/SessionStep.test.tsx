import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { FillReport } from "../../bridge/types";
import { makeLead } from "../../fake/leads";
import { foundReport } from "../../fake/outreach";
import { SessionStep, type LeadStep } from "./SessionStep";

function step(over: { report?: Partial<FillReport>; state?: string; reason?: string; blocker?: string | null; missing?: string[] } = {}): LeadStep {
  return {
    kind: "lead",
    lead: {
      flow_id: 50,
      place_key: "place-2",
      state: (over.state ?? "pending") as LeadStep["lead"]["state"],
      message: "",
      url: "",
      reason: over.reason ?? "",
      updated_at: "",
      place: { ...makeLead(1), contact_url: "https://www.brightdental2.co.za/contact/" },
    },
    subject: "",
    message: "Hi there",
    missing_vars: over.missing ?? [],
    report: foundReport({ url: "", ...over.report }),
    blocker: over.blocker ?? null,
    limits: { sent_today: 0, max_per_day: 25, wait_seconds: 0 },
  };
}

function show(s: LeadStep, flags: { autoSending?: boolean; sending?: boolean; failedQueue?: boolean; sent?: boolean } = {}) {
  render(
    <SessionStep
      step={s}
      message={s.message}
      onMessage={vi.fn()}
      sent={flags.sent ?? false}
      toast={vi.fn()}
      autoSending={flags.autoSending ?? false}
      sending={flags.sending ?? false}
      failedQueue={flags.failedQueue ?? false}
      onReport={() => true}
    />,
  );
}
const notes = () => screen.queryAllByRole("note").map((n) => n.textContent);

describe("session step", () => {
  it("shows the page link as host and path of the known contact page", () => {
    show(step());
    expect(screen.getByRole("button", { name: "brightdental2.co.za/contact" })).toBeInTheDocument();
  });

  it.each([
    ["a revisited lead, in review", { state: "no_form" }, {}, ["You went back to this lead. It's logged as No form. Submitting the form again sends another message; the buttons below change how it's logged."]],
    ["a revisited lead while auto-sending", { state: "sent" }, { autoSending: true }, []],
    ["a failed lead in the failed queue", { state: "failed", reason: "CAPTCHA: needs you" }, { failedQueue: true }, ["Auto-send couldn't do this one: CAPTCHA: needs you"]],
    ["a CAPTCHA and a consent box without a consent field", { report: { captcha: true, consent_checkbox: true } }, {}, ["There's a CAPTCHA on this form. Complete it in the browser before submitting.", "Tick the consent / privacy box yourself if you agree to it."]],
    [
      "a consent box the fields list already shows",
      { report: { consent_checkbox: true, fields: [{ label: "I agree", input: "checkbox", kind: "consent", required: false, filled: false, options: [] }] } },
      {},
      ["1 field needs you. They're outlined in orange in the browser."],
    ],
    ["empty variables", { missing: ["my_name", "offer"] }, {}, ["Empty in this message: {my_name}, {offer}. Check the wording, or fill in the flow's profile under Flows → Profiles."]],
    ["empty variables while auto-sending", { missing: ["my_name"] }, { autoSending: true }, []],
    ["an embedded form", { report: { found: false, fields: [], embedded: "hubspot" } }, {}, [expect.stringMatching(/^This form is embedded from another service/)]],
    ["no form while auto-sending", { report: { found: false, fields: [] } }, { autoSending: true }, []],
  ])("%s", (_n, over, flags, want) => {
    show(step(over), flags);
    expect(notes()).toEqual(want);
  });

  it.each([
    [{ blocker: "Page failed to load" }, { autoSending: true }, "Can't send this one automatically: Page failed to load. It goes on your failed list."],
    [{}, { autoSending: true }, "Form filled. Sending in a moment…"],
    [{}, { autoSending: true, sending: true }, "Sending and waiting for confirmation…"],
    [{}, { sent: true }, "Submitted, logged as sent."],
  ])("auto-send box of %j with %j", (over, flags, text) => {
    show(step(over), flags);
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it("the fields list: counts, markers, options of unfilled fields and input labels", () => {
    show(
      step({
        report: {
          fields: [
            { label: "Name", input: "text", kind: "name", required: true, filled: true, options: [] },
            { label: "Phone", input: "tel", kind: "phone", required: false, filled: false, options: [] },
            { label: "Budget", input: "select", kind: null, required: true, filled: false, options: ["Small", "Large"] },
            { label: "Slider", input: "range", kind: null, required: false, filled: false, options: [] },
          ],
        },
      }),
    );
    expect(screen.getByText("1 of 4 filled")).toBeInTheDocument();
    const rows = screen.getAllByTestId("form-field").map((r) => r.textContent);
    expect(rows).toEqual(["Name*text", "Phonephone", "Budget*dropdownSmall · Large", "Sliderrange"]);
    expect(screen.getByTitle("Small, Large")).toBeInTheDocument();
    expect(notes()).toEqual(["1 field needs you. They're outlined in orange in the browser."]);
  });

  it("the message is read-only and shorter while auto-sending; no refill then", () => {
    show(step(), { autoSending: true });
    const box = screen.getByLabelText("Message") as HTMLTextAreaElement;
    expect(box.readOnly).toBe(true);
    expect(box.rows).toBe(6);
    expect(screen.queryByRole("button", { name: "Refill form" })).toBeNull();
  });
});
