// What the lead table shows of a row beyond its stored fields: labels, formatted numbers and
// badges. Worked out once per row object, the first time the row is drawn, and kept while the
// object lives: every reply brings new row objects, so a list is worked out afresh (only for the
// rows drawn), and drawing the same list again, scrolled, ticked or re-sorted in place, works out
// nothing.
import { displayHost, statusLabel } from "../../bridge";
import type { PlaceRow } from "../../bridge/types";
import { adsLabel, channelBadges, scoreTone, statusTones, type ChannelBadge } from "./columns";

export interface RowView {
  /** The website's short host ("example.com"), empty without a website. */
  host: string;
  /** "4.5", or null without a rating. */
  rating: string | null;
  /** The number of reviews as the locale writes it, "1,234". */
  reviews: string;
  status: string;
  statusTone: string;
  /** Colour classes of the score badge, empty without a score. */
  scoreTone: string;
  /** The score's reasons, one a line: the badge's tooltip. */
  scoreTitle: string;
  /** The profiles the lead has, in badge order. */
  badges: readonly ChannelBadge[];
  /** The tooltip of the ads mark, or null when the site shows no ads tags. */
  ads: string | null;
  /** How many addresses besides the one shown. */
  otherEmails: number;
}

const views = new WeakMap<PlaceRow, RowView>();

function workOut(row: PlaceRow): RowView {
  const socials = row.socials ?? {};
  const signals = row.signals;
  const hasScore = row.lead_score !== null && row.lead_score !== undefined;
  return {
    host: row.website ? displayHost(row.website) : "",
    rating: row.rating === null || row.rating === undefined ? null : row.rating.toFixed(1),
    reviews: (row.review_count ?? 0).toLocaleString(),
    status: statusLabel(row.status),
    statusTone: statusTones[row.status] ?? "",
    scoreTone: hasScore ? scoreTone(row.lead_score!) : "",
    scoreTitle: (row.lead_reasons ?? []).join("\n"),
    badges: channelBadges.filter((b) => socials[b.key]),
    ads: signals?.meta_pixel || signals?.google_ads ? adsLabel(row) : null,
    otherEmails: (row.emails?.length ?? 0) - 1,
  };
}

export function rowView(row: PlaceRow): RowView {
  let v = views.get(row);
  if (!v) {
    v = workOut(row);
    views.set(row, v);
  }
  return v;
}
