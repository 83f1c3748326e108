import clsx from "clsx";
import { CalendarCheck, Mail, Megaphone, MessagesSquare } from "lucide-react";
import { openUrl } from "../../bridge";
import type { PlaceRow } from "../../bridge/types";
import { channelLink } from "./columns";
import { rowView } from "./rowView";

const Dash = () => <span className="text-muted">-</span>;

export function ScoreBadge({ row, size = "sm" }: { row: PlaceRow; size?: "sm" | "lg" }) {
  if (row.lead_score === null || row.lead_score === undefined) return <Dash />;
  const view = rowView(row);
  return (
    <span
      title={view.scoreTitle}
      className={clsx(
        "inline-flex items-center justify-center rounded-full font-semibold tabular-nums",
        size === "lg" ? "h-10 min-w-10 px-2 text-base" : "h-6 min-w-9 px-1.5 text-xs",
        view.scoreTone,
      )}
    >
      {row.lead_score}
    </span>
  );
}

export function ChannelIcons({ row, withSignals = true }: { row: PlaceRow; withSignals?: boolean }) {
  const socials = row.socials ?? {};
  const signals = row.signals ?? { analytics: false, meta_pixel: false, google_ads: false };
  const view = rowView(row);
  const badges = view.badges;
  const ads = withSignals && view.ads !== null;
  const booking = withSignals && !!signals.booking;
  const chat = withSignals && !!signals.live_chat;
  if (!badges.length && !ads && !booking && !chat) return <Dash />;
  return (
    <div className="flex flex-wrap items-center gap-1">
      {badges.map((b) => (
        <button
          key={b.key}
          type="button"
          title={`${b.name}: ${socials[b.key]}`}
          onClick={(e) => {
            e.stopPropagation();
            // A link the shell refuses or cannot open is not worth a message.
            openUrl(channelLink(b.key, socials[b.key]!)).catch(() => undefined);
          }}
          className={clsx("h-5 min-w-5 rounded px-1 text-[10px] leading-none hover:opacity-80", b.className)}
        >
          {b.badge}
        </button>
      ))}
      {ads && (
        <span title={view.ads!} className="text-accent">
          <Megaphone size={14} aria-label={view.ads!} />
        </span>
      )}
      {booking && (
        <span title={`Online booking: ${signals.booking}`} className="text-good">
          <CalendarCheck size={14} aria-label={`Online booking: ${signals.booking}`} />
        </span>
      )}
      {chat && (
        <span title={`Live chat: ${signals.live_chat}`} className="text-muted">
          <MessagesSquare size={14} aria-label={`Live chat: ${signals.live_chat}`} />
        </span>
      )}
    </div>
  );
}

const checkedText: Record<string, string> = {
  blocked: "Site blocks checks",
  unreachable: "Site unreachable",
  social_only: "Social page only",
};

export function EmailCell({
  row,
  enriching,
  onCopy,
}: {
  row: PlaceRow;
  enriching: boolean;
  onCopy: (email: string) => void;
}) {
  if (row.email) {
    const others = rowView(row).otherEmails;
    return (
      <button
        type="button"
        title="Click to copy"
        onClick={(e) => {
          e.stopPropagation();
          onCopy(row.email);
        }}
        className="flex max-w-full min-w-0 items-center gap-1.5 rounded-md px-1 py-0.5 hover:bg-accent-soft"
      >
        <Mail size={13} className="shrink-0 text-good" />
        <span className="truncate">{row.email}</span>
        {others > 0 && <span className="shrink-0 text-xs text-muted">+{others}</span>}
      </button>
    );
  }
  if (row.website && row.enriched_at)
    return <span className="text-xs text-muted">{checkedText[row.enrich_status ?? ""] ?? "None found"}</span>;
  if (row.website && enriching)
    return (
      <span className="inline-flex items-center text-xs text-muted">
        <span className="inline-block h-1.5 w-1.5 animate-pulse rounded-full bg-accent" /> Looking…
      </span>
    );
  if (row.website) return <span className="text-xs text-muted">Not checked</span>;
  return <Dash />;
}
