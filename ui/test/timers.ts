// What the interface's component tests share: fake timers run on to a quiet point, and a size for
// every element where jsdom lays nothing out.
import { act } from "@testing-library/react";
import { afterAll, beforeAll, vi } from "vitest";

/** Runs the due fake timers and the promise jobs they start, `rounds` times over. */
export async function flushTimers(rounds: number): Promise<void> {
  for (let i = 0; i < rounds; i++) await act(() => vi.advanceTimersByTimeAsync(0));
}

/**
 * Gives every element of the file's tests a height and width of `px`: the virtual lists draw
 * their rows only inside a box with a size.
 */
export function sizeElements(px: number): void {
  const sizes = ["clientHeight", "clientWidth"] as const;
  beforeAll(() => {
    for (const k of sizes) Object.defineProperty(HTMLElement.prototype, k, { configurable: true, get: () => px });
  });
  afterAll(() => {
    for (const k of sizes) delete (HTMLElement.prototype as unknown as Record<string, unknown>)[k];
  });
}
