import clsx from "clsx";
import { ChevronDown, Grid2x2, Grid3x3, Search, Zap } from "lucide-react";
import { useId, useRef, useState, type FormEvent } from "react";
import { Button, Modal, TextInput } from "../../blocks";
import type { SearchParams } from "../../bridge/types";
import { coverageOptions, searchParams, suggestions, type CoverageId } from "./params";

export interface NewSearchDialogProps {
  open: boolean;
  onClose: () => void;
  onStart: (params: SearchParams) => Promise<void>;
  categories: string[];
  defaultWorkers: number;
}

const coverageIcons = { quick: Zap, thorough: Grid2x2, max: Grid3x3 } as const;

export function NewSearchDialog({ open, onClose, onStart, categories, defaultWorkers }: NewSearchDialogProps) {
  const [what, setWhat] = useState("");
  const [where, setWhere] = useState("");
  const [coverage, setCoverage] = useState<CoverageId>("quick");
  const [stopAfter, setStopAfter] = useState("");
  const [advanced, setAdvanced] = useState(false);
  const [workers, setWorkers] = useState(() => Math.min(8, Math.max(1, defaultWorkers)));
  const [splitDepth, setSplitDepth] = useState(3);
  const [starting, setStarting] = useState(false);
  // A second Enter can arrive before the disabled button is drawn; one press starts one run.
  const inFlight = useRef(false);
  const listId = useId();

  const ready = what.trim() !== "" && where.trim() !== "" && !starting;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (inFlight.current || what.trim() === "" || where.trim() === "") return;
    inFlight.current = true;
    setStarting(true);
    try {
      await onStart(searchParams({ what, where, coverage, stopAfter, workers, splitDepth }));
      onClose();
    } catch {
      // The frame has shown why; the dialog stays open with everything as typed.
    } finally {
      inFlight.current = false;
      setStarting(false);
    }
  };

  return (
    <Modal open={open} onClose={onClose} title="New search" width={576}>
      <form onSubmit={submit} className="flex flex-col gap-5" data-testid="new-search-form">
        <div className="grid grid-cols-2 gap-3">
          <label className="flex flex-col gap-1.5">
            <span className="text-[13px] font-medium">What</span>
            <TextInput
              autoFocus
              name="what"
              data-testid="search-what"
              placeholder="e.g. attorneys"
              list={listId}
              value={what}
              onChange={(e) => setWhat(e.target.value)}
            />
            <datalist id={listId}>
              {suggestions(categories).map((s) => (
                <option key={s} value={s} />
              ))}
            </datalist>
          </label>
          <label className="flex flex-col gap-1.5">
            <span className="text-[13px] font-medium">Where</span>
            <TextInput
              name="where"
              data-testid="search-where"
              placeholder="e.g. Cape Town"
              value={where}
              onChange={(e) => setWhere(e.target.value)}
            />
          </label>
        </div>

        <div role="radiogroup" aria-label="Coverage" className="flex flex-col gap-1.5">
          <span className="text-[13px] font-medium">Coverage</span>
          <div className="grid grid-cols-3 gap-2">
            {coverageOptions.map((c) => {
              const Icon = coverageIcons[c.id];
              const chosen = c.id === coverage;
              return (
                <button
                  key={c.id}
                  type="button"
                  role="radio"
                  aria-checked={chosen}
                  data-testid={`coverage-${c.id}`}
                  onClick={() => setCoverage(c.id)}
                  className={clsx(
                    "flex flex-col items-start justify-start rounded-xl border p-3 text-left",
                    chosen ? "border-accent bg-accent-soft" : "border-border hover:bg-surface-2",
                  )}
                >
                  <Icon size={18} className={chosen ? "text-accent" : "text-muted"} />
                  <div className="mt-2 text-sm font-semibold">{c.title}</div>
                  <div className="text-xs leading-snug text-muted">{c.description}</div>
                </button>
              );
            })}
          </div>
        </div>

        <div>
          <button
            type="button"
            aria-expanded={advanced}
            onClick={() => setAdvanced((a) => !a)}
            className="inline-flex items-center gap-1 text-[13px] text-muted hover:text-fg"
          >
            Advanced
            <ChevronDown size={15} className={clsx("transition-transform", advanced && "rotate-180")} />
          </button>
          {advanced && (
            <div className="mt-3 grid grid-cols-3 gap-4 rounded-xl bg-surface-2 p-4">
              <label className="flex flex-col gap-1.5">
                <span className="text-xs font-medium">Stop after</span>
                <TextInput
                  type="number"
                  min={0}
                  step={1}
                  name="stopAfter"
                  data-testid="search-stop-after"
                  placeholder="No limit"
                  value={stopAfter}
                  onChange={(e) => setStopAfter(e.target.value)}
                />
              </label>
              <label className="flex flex-col gap-1.5">
                <span className="text-xs font-medium">Parallel tabs: {workers}</span>
                <input
                  type="range"
                  min={1}
                  max={8}
                  step={1}
                  value={workers}
                  onChange={(e) => setWorkers(Number(e.target.value))}
                  className="w-full accent-accent"
                />
              </label>
              <label className="flex flex-col gap-1.5">
                <span className="text-xs font-medium">Zoom-in depth: {splitDepth}</span>
                <input
                  type="range"
                  min={0}
                  max={3}
                  step={1}
                  value={splitDepth}
                  onChange={(e) => setSplitDepth(Number(e.target.value))}
                  className="w-full accent-accent"
                />
              </label>
              <p className="col-span-3 text-xs text-muted">
                More tabs is faster but uses more CPU. Zoom-in depth controls how far busy areas are split (0 = never).
                Lower it for faster, slightly less complete results.
              </p>
            </div>
          )}
        </div>

        <div className="flex justify-end gap-2">
          <Button type="button" variant="secondary" onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" variant="primary" disabled={!ready} data-testid="start-search">
            <Search size={16} />
            Start search
          </Button>
        </div>
      </form>
    </Modal>
  );
}
