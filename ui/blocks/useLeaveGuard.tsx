import { useCallback, useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { Button } from "./Button";
import { Modal } from "./Modal";

/** Runs `go` when the editor may be left: at once, or once the user chose to discard. */
export type LeaveGuard = (go: () => void) => void;

/**
 * Moves away through the guard the shown editor put in `slot`: it asks first when its changes are
 * not saved. With no editor shown, `go` runs at once.
 */
export function leaveThrough(slot: RefObject<LeaveGuard | null>, go: () => void): void {
  if (slot.current) slot.current(go);
  else go();
}

export interface LeaveGuardState {
  leave: LeaveGuard;
  /** The question, shown while it waits for an answer; the screen places it anywhere. */
  dialog: ReactNode;
}

/**
 * Asks before an editor with changes not saved is left: "Keep editing" stays, "Discard" goes on.
 * Closing the question any other way keeps editing too. With nothing unsaved it never asks.
 * When `outer` is given, whoever holds it (the tabs around the editor) asks the same way.
 */
export function useLeaveGuard(unsaved: boolean, question: string, outer?: RefObject<LeaveGuard | null>): LeaveGuardState {
  const [waiting, setWaiting] = useState<{ go: () => void } | null>(null);
  const unsavedRef = useRef(unsaved);
  unsavedRef.current = unsaved;

  const leave = useCallback<LeaveGuard>((go) => {
    if (unsavedRef.current) setWaiting({ go });
    else go();
  }, []);

  useEffect(() => {
    if (!outer) return;
    outer.current = leave;
    return () => {
      if (outer.current === leave) outer.current = null;
    };
  }, [outer, leave]);

  const keep = () => setWaiting(null);
  const discard = () => {
    setWaiting(null);
    waiting?.go();
  };
  const dialog = (
    <Modal open={waiting !== null} onClose={keep} title={question} width={420}>
      <div className="flex justify-end gap-2">
        <Button onClick={keep}>Keep editing</Button>
        <Button variant="danger" onClick={discard}>
          Discard
        </Button>
      </div>
    </Modal>
  );
  return { leave, dialog };
}
