// The back end refuses the whole settings record when one of these is fractional, negative
// or not a number, so every typed value is made a whole, bounded number before it is saved.
const MAX_WHOLE = 2_147_483_647;

function parse(text: string): number | null {
  const t = text.trim();
  if (t === "") return null;
  const n = Number(t);
  return Number.isNaN(n) ? null : n;
}

function whole(n: number, min: number): number {
  return Math.min(MAX_WHOLE, Math.max(min, Math.round(n)));
}

/** "Messages per day": 25 when empty, 0 or not a number; at least 1. */
export function sendsPerDayFromText(text: string): number {
  const n = parse(text);
  if (n === null || n === 0) return 25;
  if (n < 1) return 1;
  return whole(n, 1);
}

/** "Seconds between messages": 0 when empty, not a number or negative. */
export function secondsBetweenFromText(text: string): number {
  const n = parse(text);
  if (n === null || n < 0) return 0;
  return whole(n, 0);
}

/** The data file inside the data folder, joined with the platform's "/". */
export function dataFilePath(dir: string): string {
  return `${dir.replace(/\/+$/, "")}/leads.db`;
}
