import { describe, expect, it } from "vitest";
import { displayHost, formatDuration, formatMegabytes, formatRelativeTime } from "./format";

describe("displayHost", () => {
  it.each([
    ["https://www.Example.COM/contact", "example.com"],
    ["http://shop.example.co.za:8080/a?b", "shop.example.co.za"],
    ["mailto:ana@example.com", ""],
    ["www.Example.com/path/x", "Example.com"],
    ["example.org", "example.org"],
    ["WWW.Example.com/x", "WWW.Example.com"],
    ["", ""],
  ])("%j → %j", (url, host) => {
    expect(displayHost(url)).toBe(host);
  });
});

describe("formatRelativeTime", () => {
  const now = Date.parse("2026-03-10T12:00:00Z");
  const ago = (s: number) => new Date(now - s * 1000).toISOString().replace(/\.\d+Z$/, "Z");

  it.each([
    [59, "just now"],
    [60, "1 min ago"],
    [3599, "59 min ago"],
    [3600, "1 h ago"],
    [86399, "23 h ago"],
    [-3600, "just now"],
  ])("%i seconds ago → %s", (s, text) => {
    expect(formatRelativeTime(ago(s), now)).toBe(text);
  });

  it("gives a date without time of day from one day on", () => {
    const text = formatRelativeTime(ago(86400), now);
    expect(text).toMatch(/2026/);
    expect(text).not.toMatch(/ago|:/);
  });

  it.each([[""], [null], [undefined]])("gives the empty text for %j", (v) => {
    expect(formatRelativeTime(v, now)).toBe("");
  });
});

describe("formatDuration", () => {
  const start = "2026-03-10T12:00:00Z";
  const plus = (ms: number) => new Date(Date.parse(start) + ms).toISOString();

  it.each([
    [-5000, "0s"],
    [0, "0s"],
    [59_400, "59s"],
    [59_500, "1m 0s"],
    [61_000, "1m 1s"],
    [3_599_000, "59m 59s"],
    [3_600_000, "1h 0m"],
    [90_000_000, "25h 0m"],
  ])("%i ms → %s", (ms, text) => {
    expect(formatDuration(start, plus(ms))).toBe(text);
  });

  it("runs to now without an end", () => {
    expect(formatDuration(start, null, Date.parse(start) + 90_000)).toBe("1m 30s");
  });
});

describe("formatMegabytes", () => {
  it.each([
    [0, "0 MB"],
    [1_572_864, "2 MB"],
    [524_288, "1 MB"],
    [524_287, "0 MB"],
    [157_286_400, "150 MB"],
  ])("%i bytes → %s", (bytes, text) => {
    expect(formatMegabytes(bytes)).toBe(text);
  });
});
