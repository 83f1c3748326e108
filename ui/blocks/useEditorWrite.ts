import { useCallback, useRef, useState } from "react";

export type EditorWrite = "saving" | "deleting";

/** The list shown after a save whose list could not be read again: the stored item in it. */
export function withStored<T extends { id: number }>(list: T[], item: T): T[] {
  return list.some((x) => x.id === item.id) ? list.map((x) => (x.id === item.id ? item : x)) : [...list, item];
}

/**
 * One save or delete of an editor at a time. While one is under way `busy` says which and the
 * editor offers nothing else, so its reply opens the item as stored and nothing typed meanwhile
 * is lost. `run` does nothing while another write is under way.
 */
export function useEditorWrite() {
  const [busy, setBusy] = useState<EditorWrite | null>(null);
  const busyRef = useRef<EditorWrite | null>(null);
  const isBusy = useCallback(() => busyRef.current !== null, []);
  const run = useCallback(async (kind: EditorWrite, work: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = kind;
    setBusy(kind);
    try {
      await work();
    } finally {
      busyRef.current = null;
      setBusy(null);
    }
  }, []);
  return { busy, isBusy, run };
}
