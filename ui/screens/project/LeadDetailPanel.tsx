// The column at the right of the project view that shows one lead and lets the user act on it.
// It keeps only the typed note: every change goes through the project view, which reads the
// leads again and hands the panel the fresh record.
import clsx from "clsx";
import { ExternalLink, Globe, LoaderCircle, Mail, MapPin, Phone, RefreshCw, Star, X, type LucideIcon } from "lucide-react";
import { useRef, useState } from "react";
import { useKeyedRead, useToast } from "../../blocks";
import { api, copyText, displayHost, errorText, leadStatuses, openUrl, statusLabel } from "../../bridge";
import type { PlaceRow, Run } from "../../bridge/types";
import { statusTones } from "./columns";
import { emailEmptyState, outreachLabel, pagePathLabel } from "./leadDetail";
import {
  HoverCopy,
  MarketingSection,
  PanelSection,
  PeopleSection,
  PhonesSocialsSection,
  WebsiteHealthSection,
} from "./WebsiteSections";

export interface LeadDetailPanelProps {
  projectId: number;
  row: PlaceRow;
  runs: Run[];
  enriching: boolean;
  onClose: () => void;
  onChanged: () => void;
  onUpdate: (key: string, status: string | null, note: string | null) => void;
  onRecheck: (key: string) => void;
}

// A link the shell refuses (anything but web, mail and phone) or cannot open shows nothing.
const open = (url: string) => void openUrl(url).catch(() => undefined);

export function ContactRow({
  icon: Icon,
  text,
  onCopy,
  onOpen,
}: {
  icon: LucideIcon;
  text: string;
  onCopy?: () => void;
  onOpen?: () => void;
}) {
  if (!text) return null;
  return (
    <div className="group flex items-center gap-3 rounded-lg p-2 text-sm hover:bg-surface-2">
      <Icon size={16} className="shrink-0 text-muted" />
      {onOpen ? (
        <button type="button" onClick={onOpen} className="min-w-0 flex-1 truncate text-left text-accent hover:underline">
          {text}
        </button>
      ) : (
        <span className="selectable min-w-0 flex-1 break-words">{text}</span>
      )}
      {onCopy && <HoverCopy label="Copy" onClick={onCopy} />}
    </div>
  );
}

export function LeadOutreachSection({
  row,
  projectId,
  onChanged,
}: {
  row: PlaceRow;
  projectId: number;
  onChanged: () => void;
}) {
  const showToast = useToast();
  const { key, updated_at: updatedAt } = row;
  // The history is the one read for this lead: another lead's never shows here, even for a
  // moment. A change to the lead reads it again.
  const history = useKeyedRead(JSON.stringify([projectId, key]), () => api.placeOutreach(projectId, key), updatedAt);

  const setDoNotContact = async (on: boolean) => {
    try {
      await api.setDoNotContact(projectId, [key], on);
    } catch (e) {
      showToast(errorText(e), "error");
      return;
    }
    onChanged();
  };

  return (
    <PanelSection
      title="Outreach"
      right={
        <label className="flex cursor-pointer items-center gap-1.5 text-xs text-muted">
          <input
            type="checkbox"
            className="accent-bad"
            checked={row.do_not_contact}
            onChange={(e) => void setDoNotContact(e.target.checked)}
          />
          Do not contact
        </label>
      }
    >
      {history.state === "loading" ? (
        <p className="px-1 text-[13px] text-muted">Reading the history…</p>
      ) : history.state === "failed" ? (
        <p className="px-1 text-[13px] text-bad">The history could not be read: {history.error}</p>
      ) : history.value.length ? (
        <ul className="flex flex-col gap-1 text-[13px]" data-testid="outreach-entries">
          {history.value.map((e) => (
            <li key={e.flow_id} className="flex items-center gap-2 px-1">
              <span className="min-w-0 flex-1 truncate">{e.flow_name}</span>
              <span className={clsx("shrink-0 text-xs", e.state === "sent" ? "text-good" : "text-muted")}>
                {outreachLabel(e)}
              </span>
            </li>
          ))}
        </ul>
      ) : (
        <p className="px-1 text-[13px] text-muted">Not in any flow yet.</p>
      )}
    </PanelSection>
  );
}

function EmailsBlock({
  row,
  enriching,
  onRecheck,
  onCopy,
}: {
  row: PlaceRow;
  enriching: boolean;
  onRecheck: (key: string) => void;
  onCopy: (text: string) => void;
}) {
  const empty = emailEmptyState(row, enriching);
  return (
    <PanelSection
      title="Emails"
      right={
        <button
          type="button"
          title="Look for emails on this website again"
          disabled={enriching}
          onClick={() => onRecheck(row.key)}
          className="flex items-center gap-1 text-xs text-muted hover:text-fg disabled:opacity-50 disabled:hover:text-muted"
        >
          <RefreshCw size={12} />
          {row.enriched_at ? "Check website again" : "Check website now"}
        </button>
      }
    >
      {row.emails.length ? (
        <>
          <ul className="flex flex-col gap-0.5">
            {row.emails.map((address) => {
              const best = address === row.email;
              return (
                <li key={address} className="group flex items-center gap-3 rounded-lg px-2 py-1.5 text-sm hover:bg-surface-2">
                  <Mail size={15} className={clsx("shrink-0", best ? "text-good" : "text-muted")} />
                  <button
                    type="button"
                    onClick={() => open(`mailto:${address}`)}
                    className="selectable min-w-0 flex-1 truncate text-left hover:underline"
                  >
                    {address}
                  </button>
                  {best && <span className="shrink-0 text-[11px] text-good">best</span>}
                  <HoverCopy label={`Copy ${address}`} onClick={() => onCopy(address)} />
                </li>
              );
            })}
          </ul>
          {row.email_source && (
            <button
              type="button"
              onClick={() => open(row.email_source)}
              className="mt-1 px-2 text-xs text-muted hover:text-fg hover:underline"
            >
              Found on {pagePathLabel(row.email_source)}
            </button>
          )}
        </>
      ) : (
        <p className="flex items-center gap-1.5 px-2 text-[13px] text-muted">
          {empty.busy && <LoaderCircle size={13} className="animate-spin" />}
          {empty.text}
        </p>
      )}
    </PanelSection>
  );
}

export function LeadDetailPanel(props: LeadDetailPanelProps) {
  const { row, runs, projectId, enriching, onUpdate } = props;
  const showToast = useToast();

  // The typed note follows the stored one only when the lead or its stored note changes, so
  // the live refreshes of a run never disturb typing.
  const [typed, setTyped] = useState(row.note);
  const [basis, setBasis] = useState({ key: row.key, note: row.note });
  if (basis.key !== row.key || basis.note !== row.note) {
    setBasis({ key: row.key, note: row.note });
    setTyped(row.note);
  }
  const noteRef = useRef<HTMLTextAreaElement>(null);

  const saveNote = () => {
    if (typed !== row.note) onUpdate(row.key, null, typed);
  };

  const close = () => {
    // Leaving the field saves a changed note before the panel goes.
    if (noteRef.current && document.activeElement === noteRef.current) noteRef.current.blur();
    props.onClose();
  };

  const copy = (text: string) => {
    copyText(text)
      .then(() => showToast("Copied"))
      .catch(() => undefined);
  };

  const phone = row.phone_intl || row.phone;
  const firstRun = row.first_run === null ? undefined : runs.find((r) => r.id === row.first_run);

  return (
    <aside
      aria-label="Lead details"
      data-testid="lead-panel"
      className="flex h-full w-[380px] shrink-0 animate-slide-in flex-col border-l border-border bg-surface"
    >
      <header className="flex gap-3 border-b border-border p-5">
        <div className="min-w-0 flex-1">
          <h2 className="selectable text-base leading-snug font-semibold">{row.name}</h2>
          {row.categories.length > 0 && (
            <div className="mt-1.5 flex flex-wrap gap-1">
              {row.categories.slice(0, 4).map((c, i) => (
                <span key={`${c}-${i}`} className="rounded-full bg-surface-2 px-2 py-0.5 text-xs text-muted">
                  {c}
                </span>
              ))}
            </div>
          )}
        </div>
        <button
          type="button"
          aria-label="Close"
          onClick={close}
          className="h-fit shrink-0 rounded-lg p-1 text-muted hover:bg-surface-2"
        >
          <X size={18} />
        </button>
      </header>

      <div className="flex min-h-0 flex-1 flex-col gap-5 overflow-y-auto p-5">
        {row.rating !== null && (
          <div className="flex items-center gap-2 text-sm" data-testid="lead-rating">
            <Star size={16} className="fill-warn text-warn" />
            <span className="font-semibold">{row.rating.toFixed(1)}</span>
            <span className="text-muted">from {(row.review_count ?? 0).toLocaleString()} Google reviews</span>
          </div>
        )}

        <div className="flex flex-col gap-1">
          <ContactRow icon={MapPin} text={row.address} onCopy={() => copy(row.address)} />
          <ContactRow icon={Phone} text={phone} onCopy={() => copy(phone)} />
          {row.website ? (
            <ContactRow
              icon={Globe}
              text={displayHost(row.website)}
              onOpen={() => open(row.website)}
              onCopy={() => copy(row.website)}
            />
          ) : (
            <div className="flex items-center gap-3 p-2 text-sm font-medium text-warn">
              <Globe size={16} className="shrink-0" />
              No website listed
            </div>
          )}
          {row.url && <ContactRow icon={ExternalLink} text="Open in Google Maps" onOpen={() => open(row.url)} />}
        </div>

        {row.website && <EmailsBlock row={row} enriching={enriching} onRecheck={props.onRecheck} onCopy={copy} />}

        <LeadOutreachSection row={row} projectId={projectId} onChanged={props.onChanged} />

        <PeopleSection row={row} onCopy={copy} />
        <PhonesSocialsSection row={row} onCopy={copy} />
        <WebsiteHealthSection row={row} />
        <MarketingSection row={row} />

        <PanelSection title="Status">
          <div className="grid grid-cols-4 gap-1 rounded-lg bg-surface-2 p-1" role="group" aria-label="Status">
            {leadStatuses.map((s) => {
              const current = s === row.status;
              return (
                <button
                  key={s}
                  type="button"
                  aria-pressed={current}
                  onClick={() => onUpdate(row.key, s, null)}
                  className={clsx(
                    "rounded-md py-1.5 text-xs font-medium transition-colors",
                    !current && "text-muted hover:text-fg",
                    current && "shadow-sm",
                    current && (s === "new" ? "bg-surface text-fg" : statusTones[s]),
                  )}
                >
                  {statusLabel(s)}
                </button>
              );
            })}
          </div>
        </PanelSection>

        <PanelSection title="Notes">
          <textarea
            ref={noteRef}
            aria-label="Notes"
            rows={5}
            placeholder="Add a note…"
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            onBlur={saveNote}
            className="w-full resize-none rounded-lg border border-border bg-surface p-3 text-sm outline-none placeholder:text-muted focus:border-accent focus:ring-2 focus:ring-accent/20"
          />
        </PanelSection>

        {row.reviews.length > 0 && (
          <PanelSection title="Reviews">
            <div className="flex flex-col gap-2">
              {row.reviews.map((r, i) => (
                <p key={i} className="selectable rounded-lg bg-surface-2 p-3 text-[13px] leading-relaxed">
                  {r}
                </p>
              ))}
            </div>
          </PanelSection>
        )}

        {firstRun && (
          <p className="text-xs text-muted">
            First found by “{firstRun.place_type} in {firstRun.location}”
          </p>
        )}
      </div>
    </aside>
  );
}

