// The read-only blocks of the lead detail panel that show what the website check found.
// Each one decides by itself whether it is shown.
import clsx from "clsx";
import { Check, Copy, Minus, User } from "lucide-react";
import type { ReactNode } from "react";
import { openUrl } from "../../bridge";
import type { PlaceRow } from "../../bridge/types";
import { ChannelIcons, ScoreBadge } from "./cells";
import { channelLink } from "./columns";
import {
  healthFacts,
  marketingRows,
  personCopyText,
  personDetail,
  reasonLines,
  showsMarketing,
  showsPhonesSocials,
  verdictFor,
} from "./leadDetail";

/** The panel's heading style. */
const headingClass = "text-xs font-medium tracking-wide text-muted uppercase";

export function PanelSection({ title, right, children }: { title: string; right?: ReactNode; children?: ReactNode }) {
  return (
    <section aria-label={title}>
      <div className="flex items-center justify-between gap-2">
        <h3 className={headingClass}>{title}</h3>
        {right}
      </div>
      <div className="mt-2">{children}</div>
    </section>
  );
}

export function YesNoMark({ value }: { value: boolean }) {
  return value ? (
    <span className="inline-flex items-center gap-1 text-good">
      <Check size={13} /> Yes
    </span>
  ) : (
    <span className="inline-flex items-center gap-1 text-bad">
      <Minus size={13} /> No
    </span>
  );
}

/** A copy button that shows while the pointer is over its line (the line carries `group`). */
export function HoverCopy({ label, onClick, size = 14, className }: { label: string; onClick: () => void; size?: number; className?: string }) {
  return (
    <button
      type="button"
      aria-label={label}
      title="Copy"
      onClick={onClick}
      className={clsx(
        "shrink-0 rounded text-muted opacity-0 group-hover:opacity-100 hover:bg-surface hover:text-fg focus-visible:opacity-100",
        className ?? "p-1",
      )}
    >
      <Copy size={size} />
    </button>
  );
}

// A link the shell refuses or cannot open is not worth a message.
const open = (url: string) => void openUrl(url).catch(() => undefined);

type Copier = (text: string) => void;

export function PeopleSection({ row, onCopy }: { row: PlaceRow; onCopy: Copier }) {
  const people = row.people ?? [];
  if (!people.length) return null;
  return (
    <PanelSection title="People" right={<span className="text-[11px] text-muted">from their website · best effort</span>}>
      <div className="flex flex-col gap-0.5">
        {people.map((p, i) => {
          const detail = personDetail(p);
          return (
            <div key={`${p.name}-${i}`} className="group flex items-center gap-3 rounded-lg px-2 py-1.5 hover:bg-surface-2">
              <User size={15} className="shrink-0 text-muted" />
              <div className="min-w-0 flex-1">
                <div className="selectable truncate text-sm font-medium">{p.name}</div>
                {detail && <div className="selectable truncate text-xs text-muted">{detail}</div>}
              </div>
              <HoverCopy label={`Copy ${p.name}`} onClick={() => onCopy(personCopyText(p))} />
            </div>
          );
        })}
      </div>
    </PanelSection>
  );
}

const labelClass = "w-20 shrink-0 text-[13px] text-muted";

export function PhonesSocialsSection({ row, onCopy }: { row: PlaceRow; onCopy: Copier }) {
  if (!showsPhonesSocials(row)) return null;
  const whatsapp = row.socials?.whatsapp;
  return (
    <PanelSection title="Phones & socials">
      <div className="flex flex-col gap-1 px-1 text-sm">
        {whatsapp && (
          <div className="flex items-center gap-2">
            <span className={labelClass}>WhatsApp</span>
            <button type="button" onClick={() => open(channelLink("whatsapp", whatsapp))} className="text-accent hover:underline">
              {whatsapp}
            </button>
          </div>
        )}
        {(row.phones ?? []).map((phone, i) => (
          <div key={`${phone}-${i}`} className="group flex items-center gap-2">
            <span className={labelClass}>Also</span>
            <span className="selectable">{phone}</span>
            <HoverCopy label={`Copy ${phone}`} onClick={() => onCopy(phone)} size={13} className="p-0.5" />
          </div>
        ))}
        <div className="mt-1">
          <ChannelIcons row={row} withSignals={false} />
        </div>
      </div>
    </PanelSection>
  );
}

export function WebsiteHealthSection({ row }: { row: PlaceRow }) {
  if (row.lead_score === null || row.lead_score === undefined) return null;
  const reasons = reasonLines(row.lead_reasons);
  const facts = healthFacts(row.health);
  return (
    <PanelSection title="Website health">
      <div className="flex items-start gap-3 rounded-xl bg-surface-2 p-3">
        <ScoreBadge row={row} size="lg" />
        <div className="min-w-0 flex-1">
          <div className="text-sm font-medium">{verdictFor(row.lead_score)}</div>
          {reasons.length > 0 && (
            <ul className="mt-1 flex flex-col gap-0.5 text-[13px] text-muted">
              {reasons.map((r, i) => (
                <li key={i} className="selectable">
                  • {r}
                </li>
              ))}
            </ul>
          )}
        </div>
      </div>
      {facts.length > 0 && (
        <dl className="mt-2 grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 px-1 text-[13px]" data-testid="health-facts">
          {facts.map((f) => (
            <div key={f.label} className="contents">
              <dt className="text-muted">{f.label}</dt>
              <dd className="text-fg">{"yes" in f ? <YesNoMark value={f.yes} /> : f.text}</dd>
            </div>
          ))}
        </dl>
      )}
    </PanelSection>
  );
}

export function MarketingSection({ row }: { row: PlaceRow }) {
  if (!showsMarketing(row)) return null;
  return (
    <PanelSection title="Marketing">
      <ul className="flex flex-col gap-1 px-1 text-[13px]">
        {marketingRows(row.signals).map((m) => (
          <li key={m.label} className="flex items-center gap-2" data-on={m.on}>
            {m.on ? <Check size={14} className="shrink-0 text-good" /> : <Minus size={14} className="shrink-0 text-muted" />}
            {/* One run of text, so a long label and its detail wrap together. */}
            <span className="min-w-0">
              <span className={m.on ? "text-fg" : "text-muted"}>{m.label}</span>
              {m.on && m.detail && <span className="ml-2 text-muted">· {m.detail}</span>}
            </span>
          </li>
        ))}
      </ul>
    </PanelSection>
  );
}
