import { describe, expect, it } from "vitest";
import { dataFilePath, secondsBetweenFromText, sendsPerDayFromText } from "./numbers";

describe("typed outreach limits become whole, bounded numbers", () => {
  it.each([
    ["", 25],
    ["  ", 25],
    ["0", 25],
    ["abc", 25],
    ["-3", 1],
    ["0.4", 1],
    ["500", 500],
    ["12.6", 13],
    ["1e400", 2_147_483_647],
  ])("messages per day %j → %i", (text, value) => {
    expect(sendsPerDayFromText(text)).toBe(value);
  });

  it.each([
    ["", 0],
    ["x", 0],
    ["-10", 0],
    ["-0.2", 0],
    ["90", 90],
    ["7.5", 8],
    ["5000", 5000],
  ])("seconds between %j → %i", (text, value) => {
    expect(secondsBetweenFromText(text)).toBe(value);
  });
});

describe("dataFilePath", () => {
  it.each([
    ["/home/a/.local/share/app.corvantis.desktop", "/home/a/.local/share/app.corvantis.desktop/leads.db"],
    ["/data/", "/data/leads.db"],
  ])("%s → %s", (dir, path) => {
    expect(dataFilePath(dir)).toBe(path);
  });
});
