/** A short host for display: "https://www.Example.com/x" gives "example.com". */
export function displayHost(url: string): string {
  try {
    const u = new URL(url);
    return u.hostname.replace(/^www\./, "");
  } catch {
    let s = url;
    if (s.startsWith("http://")) s = s.slice(7);
    else if (s.startsWith("https://")) s = s.slice(8);
    if (s.startsWith("www.")) s = s.slice(4);
    const slash = s.indexOf("/");
    return slash === -1 ? s : s.slice(0, slash);
  }
}

function parseTime(t: string): number {
  return new Date(t).getTime();
}

/** "just now", "{m} min ago", "{h} h ago", else a local date such as "3 Mar 2026". */
export function formatRelativeTime(time: string | null | undefined, now: number = Date.now()): string {
  if (!time) return "";
  const ms = parseTime(time);
  if (Number.isNaN(ms)) return "";
  const s = (now - ms) / 1000;
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  return new Date(ms).toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" });
}

/** "{r}s", "{m}m {s}s" or "{h}h {n}m" from start to end (or now). */
export function formatDuration(start: string, end?: string | null, now: number = Date.now()): string {
  const endMs = end ? parseTime(end) : now;
  const r = Math.max(0, Math.round((endMs - parseTime(start)) / 1000)) || 0;
  if (r < 60) return `${r}s`;
  const m = Math.floor(r / 60);
  const s = r % 60;
  if (m < 60) return `${m}m ${s}s`;
  return `${Math.floor(m / 60)}h ${m % 60}m`;
}

/** Whole megabytes (a half rounds up), e.g. "2 MB". */
export function formatMegabytes(bytes: number): string {
  return `${Math.round(bytes / 1048576)} MB`;
}
