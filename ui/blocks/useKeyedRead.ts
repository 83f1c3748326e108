import { useEffect, useRef, useState } from "react";
import { errorText } from "../bridge";

/** What a view may show for the thing it names: nothing yet, what was read for it, or why not. */
export type KeyedRead<T> = { state: "loading" } | { state: "ready"; value: T } | { state: "failed"; error: string };

const loading = { state: "loading" } as const;

/**
 * Reads data for `key` and keeps it with that key: when the view moves to another key, what was
 * read for the previous one is never returned again, even if its reply comes last or the new
 * read fails. The read runs again when `key` or `again` changes; until the reply for a new key
 * arrives the result is "loading". A read that fails for a key that already has data keeps that
 * data (it is still this key's); otherwise the failure is the result.
 */
export function useKeyedRead<T>(key: string, read: () => Promise<T>, again: unknown = null): KeyedRead<T> {
  const [held, setHeld] = useState<{ key: string; read: KeyedRead<T> } | null>(null);
  const readRef = useRef(read);
  readRef.current = read;
  // Replies may arrive in any order: only the newest call's reply is taken.
  const seq = useRef(0);
  useEffect(() => {
    const mine = ++seq.current;
    readRef.current().then(
      (value) => {
        if (mine === seq.current) setHeld({ key, read: { state: "ready", value } });
      },
      (e: unknown) => {
        if (mine !== seq.current) return;
        const failed = { key, read: { state: "failed", error: errorText(e) } as const };
        setHeld((h) => (h && h.key === key && h.read.state === "ready" ? h : failed));
      },
    );
  }, [key, again]);
  return held && held.key === key ? held.read : loading;
}
