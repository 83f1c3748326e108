import clsx from "clsx";
import { FolderOpen, Loader2, Plus, Settings as Gear } from "lucide-react";
import { useRef, useState } from "react";
import logoUrl from "../../assets/logo.png";
import { Button, TextInput } from "../../blocks";
import type { Project } from "../../bridge/types";

export interface SidebarProps {
  projects: Project[];
  selected: number | null;
  runningProjectIds: ReadonlySet<number>;
  view: "project" | "settings";
  onSelect: (id: number) => void;
  onCreate: (name: string) => Promise<void>;
  onSettings: () => void;
}

export function Sidebar({ projects, selected, runningProjectIds, view, onSelect, onCreate, onSettings }: SidebarProps) {
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState("");
  // Enter and the blur that follows must not create the project twice.
  const busy = useRef(false);

  const close = () => {
    setName("");
    setAdding(false);
  };

  const submit = async () => {
    if (busy.current) return;
    const trimmed = name.trim();
    if (!trimmed) {
      close();
      return;
    }
    busy.current = true;
    try {
      await onCreate(trimmed);
    } finally {
      busy.current = false;
      close();
    }
  };

  return (
    <aside className="flex w-64 shrink-0 flex-col border-r border-border bg-surface">
      <div className="flex items-center gap-2.5 px-5 pt-5 pb-4">
        <img src={logoUrl} alt="" draggable={false} className="h-8 w-8" />
        <span className="text-[15px] font-semibold tracking-tight">Corvantis</span>
      </div>
      <div className="flex items-center justify-between px-5 pb-2">
        <span className="text-xs font-medium tracking-wider text-muted uppercase">Projects</span>
        <button
          type="button"
          title="New project"
          aria-label="New project"
          onClick={() => setAdding(true)}
          className="rounded-md p-1 text-muted hover:bg-surface-2"
        >
          <Plus size={16} />
        </button>
      </div>
      <nav className="flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto px-3">
        {adding && (
          <TextInput
            autoFocus
            placeholder="Project name"
            value={name}
            onChange={(e) => setName(e.target.value)}
            onBlur={() => void submit()}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void submit();
              } else if (e.key === "Escape") {
                busy.current = true;
                close();
                queueMicrotask(() => (busy.current = false));
              }
            }}
          />
        )}
        {projects.map((p) => {
          const open = view === "project" && p.id === selected;
          const running = runningProjectIds.has(p.id);
          return (
            <button
              key={p.id}
              type="button"
              onClick={() => onSelect(p.id)}
              aria-current={open ? "true" : undefined}
              className={clsx(
                "flex w-full items-center gap-2.5 rounded-lg px-2.5 py-2 text-left text-sm",
                open ? "bg-accent-soft font-medium text-accent" : "hover:bg-surface-2",
              )}
            >
              {running ? (
                <Loader2 size={16} className="shrink-0 animate-spin text-accent" aria-label="Running" />
              ) : (
                <FolderOpen size={16} className="shrink-0 opacity-70" />
              )}
              <span className="min-w-0 flex-1 truncate">{p.name}</span>
              <span className="text-xs text-muted tabular-nums">{p.place_count.toLocaleString()}</span>
            </button>
          );
        })}
        {projects.length === 0 && !adding && <p className="text-[13px] text-muted">No projects yet.</p>}
      </nav>
      <div className="border-t border-border p-3">
        <Button
          variant="ghost"
          className={clsx("w-full justify-start", view === "settings" && "bg-surface-2")}
          onClick={onSettings}
        >
          <Gear size={16} />
          Settings
        </Button>
      </div>
    </aside>
  );
}
