import clsx from "clsx";
import { Check, CircleCheck, CircleX, Clipboard, Loader2, RefreshCw, TriangleAlert } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";
import type { ShowToast } from "../../blocks";
import { api, copyText, displayHost, errorText, openUrl } from "../../bridge";
import type { FillReport, FormField, SessionEvent } from "../../bridge/types";
import {
  contactPagePath,
  fieldInputLabel,
  fieldsNeedYouText,
  missingVarsText,
  needsYou,
  outcomeLabel,
} from "./rules";

export type LeadStep = Extract<SessionEvent, { kind: "lead" }>;

const heading = "text-xs font-medium tracking-wide text-muted uppercase";

export function WarningNote({ children }: { children: ReactNode }) {
  return (
    <div className="flex items-start gap-2 rounded-lg bg-warn/10 px-3 py-2 text-[13px] text-warn" role="note">
      <TriangleAlert size={14} className="mt-0.5 shrink-0" />
      <div>{children}</div>
    </div>
  );
}

export function FormFieldsList({ fields }: { fields: FormField[] }) {
  if (fields.length === 0) return null;
  const filled = fields.filter((f) => f.filled).length;
  const need = fields.filter(needsYou).length;
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-baseline justify-between">
        <span className={heading}>Form fields</span>
        <span className="text-xs text-muted tabular-nums">
          {filled} of {fields.length} filled
        </span>
      </div>
      {need > 0 && <WarningNote>{fieldsNeedYouText(need)}</WarningNote>}
      <ul className="divide-y divide-border rounded-lg border border-border">
        {fields.map((f, i) => {
          const needs = needsYou(f);
          return (
            <li key={i} className="flex items-start gap-2.5 px-3 py-2" data-testid="form-field">
              {f.filled ? (
                <Check size={14} className="mt-0.5 shrink-0 text-good" aria-label="filled" />
              ) : needs ? (
                <TriangleAlert size={14} className="mt-0.5 shrink-0 text-warn" aria-label="needs you" />
              ) : (
                <span className="mt-[7px] h-1.5 w-1.5 shrink-0 rounded-full bg-border" />
              )}
              <div className="min-w-0 flex-1">
                <div className="flex items-baseline gap-1.5">
                  <span className={clsx("truncate text-[13px]", needs && "font-medium")} title={f.label}>
                    {f.label}
                  </span>
                  {f.required && <span className="text-xs text-bad">*</span>}
                  <span className="ml-auto shrink-0 text-[11px] text-muted">{fieldInputLabel(f.input)}</span>
                </div>
                {!f.filled && f.options.length > 0 && (
                  <div className="mt-0.5 truncate text-xs text-muted" title={f.options.join(", ")}>
                    {f.options.join(" · ")}
                  </div>
                )}
                {f.kind === "consent" && !f.filled && <div className="mt-0.5 text-xs text-muted">Tick it yourself if you agree.</div>}
              </div>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

export interface SessionStepProps {
  step: LeadStep;
  message: string;
  onMessage: (text: string) => void;
  sent: boolean;
  toast: ShowToast;
  autoSending: boolean;
  sending: boolean;
  failedQueue: boolean;
  /** Replaces the step's report; false when the step it was asked for is no longer shown. */
  onReport: (report: FillReport, forStep: LeadStep) => boolean;
}

export function SessionStep({ step, message, onMessage, sent, toast, autoSending, sending, failedQueue, onReport }: SessionStepProps) {
  const [refilling, setRefilling] = useState(false);
  const stepRef = useRef(step);
  stepRef.current = step;
  const { lead, report, blocker } = step;
  const place = lead.place;
  const link = report.url || place.contact_url || place.website || "";

  const refill = async () => {
    const asked = stepRef.current;
    const hadForm = asked.report.found;
    setRefilling(true);
    try {
      const r = await api.sessionRefill(message);
      // A reply for a page the panel has moved on from belongs to no lead on screen.
      if (!onReport(r, asked)) return;
      if (r.found) toast(hadForm ? "Form updated" : "Found the form and filled it in");
      else if (r.embedded) toast("This form is embedded from another service. Paste the message in yourself.", "error");
      else toast("Still no contact form on this page. Open their contact page in the browser window and try again.", "error");
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      setRefilling(false);
    }
  };

  const copy = () => {
    copyText(message).then(
      () => toast("Copied"),
      () => undefined,
    );
  };

  return (
    <>
      <div>
        <div className="text-base font-semibold" data-testid="step-name">
          {place.name}
        </div>
        {link && (
          <button
            type="button"
            onClick={() => void openUrl(link)}
            className="block max-w-full truncate text-[13px] text-accent hover:underline"
          >
            {displayHost(link)}
            {contactPagePath(link)}
          </button>
        )}
      </div>

      {autoSending &&
        (blocker ? (
          <div className="flex items-start gap-2 rounded-lg bg-bad/10 px-3 py-2 text-[13px] text-bad">
            <CircleX size={14} className="mt-0.5 shrink-0" />
            <span>Can't send this one automatically: {blocker}. It goes on your failed list.</span>
          </div>
        ) : (
          <div className="flex items-center gap-2 rounded-lg bg-accent-soft px-3 py-2 text-[13px] text-accent">
            <Loader2 size={14} className="shrink-0 animate-spin" />
            <span>{sending ? "Sending and waiting for confirmation…" : "Form filled. Sending in a moment…"}</span>
          </div>
        ))}

      {!autoSending && lead.state !== "pending" && !(failedQueue && lead.state === "failed") && (
        <WarningNote>
          You went back to this lead. It's logged as <b>{outcomeLabel(lead.state)}</b>. Submitting the form again sends
          another message; the buttons below change how it's logged.
        </WarningNote>
      )}

      {failedQueue && lead.reason !== "" && <WarningNote>Auto-send couldn't do this one: {lead.reason}</WarningNote>}

      {sent && (
        <div className="flex items-center gap-2 rounded-lg bg-good/12 px-3 py-2 text-sm text-good">
          <CircleCheck size={16} className="shrink-0" />
          Submitted, logged as sent.
        </div>
      )}

      {report.found ? (
        <FormFieldsList fields={report.fields} />
      ) : (
        !autoSending && (
          <div className="flex flex-col gap-2">
            <WarningNote>
              {report.embedded
                ? "This form is embedded from another service and can't be filled in automatically. The message is on your clipboard: paste it into the form, or open a different contact page and click Fill form on this page."
                : "No contact form on this page. In the Corvantis browser window, open their contact page (e.g. click Contact in their menu), then click Fill form on this page. If they really have no form, click No contact form."}
            </WarningNote>
            <button
              type="button"
              disabled={refilling}
              onClick={() => void refill()}
              className="inline-flex h-9 w-full items-center justify-center gap-1.5 rounded-lg bg-accent px-3.5 text-sm font-medium text-accent-fg shadow-sm hover:opacity-90 disabled:cursor-not-allowed disabled:opacity-50"
            >
              {refilling ? <Loader2 size={14} className="animate-spin" /> : <RefreshCw size={14} />}
              Fill form on this page
            </button>
          </div>
        )
      )}

      {!autoSending && report.captcha && (
        <WarningNote>There's a CAPTCHA on this form. Complete it in the browser before submitting.</WarningNote>
      )}
      {!autoSending && report.consent_checkbox && !report.fields.some((f) => f.kind === "consent") && (
        <WarningNote>Tick the consent / privacy box yourself if you agree to it.</WarningNote>
      )}
      {!autoSending && step.missing_vars.length > 0 && <WarningNote>{missingVarsText(step.missing_vars)}</WarningNote>}

      <div className="flex flex-col gap-1.5">
        <div className="flex items-center justify-between">
          <span className={heading}>Message</span>
          <span className="flex items-center gap-2">
            <button type="button" onClick={copy} className="inline-flex items-center gap-1 text-xs text-muted hover:text-fg">
              <Clipboard size={12} />
              Copy
            </button>
            {report.found && !autoSending && (
              <button
                type="button"
                disabled={refilling}
                title="Fill the form on the page the browser is showing now, with this message"
                onClick={() => void refill()}
                className="inline-flex items-center gap-1 text-xs text-muted hover:text-fg disabled:opacity-50"
              >
                <RefreshCw size={12} className={clsx(refilling && "animate-spin")} />
                Refill form
              </button>
            )}
          </span>
        </div>
        <textarea
          aria-label="Message"
          rows={autoSending ? 6 : 12}
          readOnly={autoSending}
          value={message}
          onChange={(e) => onMessage(e.target.value)}
          className="w-full resize-y rounded-lg border border-border bg-surface p-3 text-[13px] leading-relaxed outline-none focus:border-accent focus:ring-2 focus:ring-accent/20"
        />
      </div>

      {!autoSending && (
        <p className="text-xs text-muted">
          Check the form in the browser window, then press its Submit button. Corvantis notices and logs it as sent. Wrong
          page? Go to their contact page in the browser window and click Refill form.
        </p>
      )}
    </>
  );
}
