import clsx from "clsx";
import { Download, Ellipsis, MapPin, Pencil, Plus, ScanSearch, Search, Send, Trash2, Users, X, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Button, FilterChip, leaveThrough, Select, useToast, type LeaveGuard } from "../../blocks";
import { api, errorText, leadStatuses, saveDialog, statusLabel } from "../../bridge";
import type { ColumnFilter, PlaceRow } from "../../bridge/types";
import type { ProjectViewProps } from "../frame/types";
import { FlowsTab, useCounter, useFlows, type FlowSubTab } from "../flows/FlowsTab";
import { NewFlowDialog } from "../flows/NewFlowDialog";
import { addToFlowSummary } from "../flows/rules";
import { startSession as startSessionFlow } from "../session/start";
import type { Flow, SessionMode, SessionQueue } from "../../bridge/types";
import { NewSearchDialog } from "../searches/NewSearchDialog";
import { RunCard } from "../searches/RunCard";
import { RunsReadFailure, SearchesList } from "../searches/SearchesList";
import { describeColumnFilter } from "./columns";
import { LeadDetailPanel } from "./LeadDetailPanel";
import { LeadTable } from "./LeadTable";
import { useLeadList } from "./useLeadList";
import {
  buildLeadFilter,
  emptyControls,
  exportFileName,
  exportFilter,
  filtersActive,
  nextSort,
  quickFilters,
  ratingOptions,
  replaceColumns,
  type QuickKey,
} from "./leadFilter";

export { SEARCH_DEBOUNCE_MS } from "./useLeadList";

type Tab = "leads" | "searches" | "flows";

const projectTabs: readonly { id: Tab; label: string; icon: LucideIcon }[] = [
  { id: "leads", label: "Leads", icon: Users },
  { id: "searches", label: "Searches", icon: MapPin },
  { id: "flows", label: "Flows", icon: Send },
];

export function MenuItem({ icon: Icon, label, onClick, danger }: { icon: LucideIcon; label: string; onClick: () => void; danger?: boolean }) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={onClick}
      className={clsx(
        "flex w-full items-center gap-2 rounded-lg px-2.5 py-2 text-left text-[13px] hover:bg-surface-2",
        danger && "text-bad",
      )}
    >
      <Icon size={15} /> {label}
    </button>
  );
}

export function FirstSearchNotice({ onNew }: { onNew: () => void }) {
  return (
    <div className="flex flex-1 items-center justify-center p-10">
      <div className="flex max-w-sm flex-col items-center text-center">
        <div className="flex h-12 w-12 items-center justify-center rounded-2xl bg-accent-soft text-accent">
          <Search size={22} />
        </div>
        <div className="mt-4 text-base font-semibold">Find your first leads</div>
        <p className="mt-1.5 text-sm text-muted">
          Search Google Maps for a type of business in an area. Results are saved to this project, and running more
          searches here adds to the same list without duplicates.
        </p>
        <Button variant="primary" className="mt-5" onClick={onNew}>
          <Plus size={16} />
          New search
        </Button>
      </div>
    </div>
  );
}

export function ProjectView(props: ProjectViewProps) {
  // Everything the view holds belongs to one project: its list, selection, open lead, filters,
  // queries under way. Another project gets a view of its own, so nothing of the previous one
  // is shown or acted on under the new one's name.
  return <ProjectBody key={props.project.id} {...props} />;
}

function ProjectBody(props: ProjectViewProps) {
  const { project, runs, live, refreshKey, defaultWorkers } = props;
  const showToast = useToast();
  // The template or profile editor shown asks before the user leaves it for another tab; the
  // frame's slot when it hands one down, so that the frame asks the same way.
  const ownGuard = useRef<LeaveGuard | null>(null);
  const leaveGuard = props.leaveGuard ?? ownGuard;

  const [tab, setTab] = useState<Tab>("leads");
  const [dialogOpen, setDialogOpen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const [renaming, setRenaming] = useState(false);
  const [renameText, setRenameText] = useState(project.name);

  const [search, setSearch] = useState("");
  const [quick, setQuick] = useState<QuickKey>("all");
  const [minRating, setMinRating] = useState("");
  const [category, setCategory] = useState("");
  const [status, setStatus] = useState("");
  const [runId, setRunId] = useState<number | null>(null);
  const [columns, setColumns] = useState<ColumnFilter[]>([]);
  const [sort, setSort] = useState<string | null>(null);
  const [desc, setDesc] = useState(true);

  const [selection, setSelection] = useState<ReadonlySet<string>>(() => new Set());
  const [openLead, setOpenLead] = useState<string | null>(null);

  // Outreach: the Flows tab's sub-tab and open flow, the new-flow dialog, the flows load.
  const [flowSubTab, setFlowSubTab] = useState<FlowSubTab>("flows");
  const [openFlow, setOpenFlow] = useState<number | null>(null);
  const [newFlowOpen, setNewFlowOpen] = useState(false);
  const [flowCounter, raiseFlows] = useCounter();
  const flows = useFlows(project.id, refreshKey, flowCounter);

  const clearFilters = () => {
    const e = emptyControls();
    setSearch(e.search);
    setQuick(e.quick);
    setMinRating(e.minRating);
    setCategory(e.category);
    setStatus(e.status);
    setRunId(e.runId);
    setColumns(e.columns);
  };

  // This project renamed: start from a clean list. Done while rendering so the old filters never
  // reach a query under the new name.
  const identity = `${project.id}\u0000${project.name}`;
  const [shownIdentity, setShownIdentity] = useState(identity);
  if (identity !== shownIdentity) {
    setShownIdentity(identity);
    clearFilters();
    setSelection(new Set());
    setOpenLead(null);
    setRenameText(project.name);
    setTab("leads");
    setFlowSubTab("flows");
    setOpenFlow(null);
  }

  // The menu belongs to the view it was opened over: another tab, sub-tab or flow closes it.
  const menuView = `${identity}\u0000${tab}\u0000${flowSubTab}\u0000${openFlow}`;
  const [menuSeen, setMenuSeen] = useState(menuView);
  if (menuView !== menuSeen) {
    setMenuSeen(menuView);
    setMenuOpen(false);
  }
  // While open, it closes on a press or the focus anywhere outside it and its button, and on
  // Escape, which gives the focus back to the button when it was in the menu.
  useEffect(() => {
    if (!menuOpen) return;
    const outside = (e: Event) => {
      if (!menuRef.current?.contains(e.target as Node)) setMenuOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      const box = menuRef.current;
      if (box?.contains(document.activeElement)) box.querySelector<HTMLElement>("[aria-haspopup=menu]")?.focus();
      setMenuOpen(false);
    };
    document.addEventListener("mousedown", outside);
    document.addEventListener("focusin", outside);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", outside);
      document.removeEventListener("focusin", outside);
      document.removeEventListener("keydown", onKey);
    };
  }, [menuOpen]);

  const controls = { search, quick, minRating, category, status, runId, columns, sort, desc };
  const leadFilter = buildLeadFilter(controls);
  const { list, listVersion, current, failed, total, counts, categories, runQuery } = useLeadList(
    project.id,
    leadFilter,
    search,
    refreshKey,
  );

  const activeRun = runs.find((r) => r.status === "running") ?? runs.find((r) => r.status === "queued") ?? null;
  const queuedRuns = runs.filter((r) => r.status === "queued" && r !== activeRun);
  const enriching = runs.some((r) => r.kind === "enrich" && (r.status === "running" || r.status === "queued"));
  const active = filtersActive(controls);

  const fail = (e: unknown) => showToast(errorText(e), "error");

  // The detail panel names its one lead, and a re-check from there always forces.
  const checkWebsites = async (force: boolean, explicitKeys?: string[]) => {
    const keys = explicitKeys ?? (selection.size ? [...selection] : null);
    try {
      const run = await api.checkWebsites(project.id, keys, explicitKeys ? true : force);
      if (!run) {
        showToast(
          keys
            ? "None of the selected leads has a website to check."
            : "Every website has already been checked. Shift-click to check them all again.",
        );
        return;
      }
      showToast(`Checking ${run.max.toLocaleString()} websites`);
      await props.onRunsChanged();
    } catch (e) {
      fail(e);
    }
  };

  const exportLeads = async () => {
    try {
      const path = await saveDialog(exportFileName(project.name), [
        { name: "Excel", extensions: ["xlsx"] },
        { name: "CSV", extensions: ["csv"] },
      ]);
      if (!path) return;
      const n = await api.exportPlaces(project.id, exportFilter(selection, leadFilter), path);
      showToast(`Exported ${n.toLocaleString()} leads`);
    } catch (e) {
      fail(e);
    }
  };

  const updateLeads = async (keys: string[], s: string | null, note: string | null) => {
    try {
      await api.updatePlaces(project.id, keys, s, note);
      await runQuery();
    } catch (e) {
      fail(e);
    }
  };

  const markAs = (s: string) => updateLeads([...selection], s, null);

  const doNotContact = async () => {
    const keys = [...selection];
    try {
      await api.setDoNotContact(project.id, keys, true);
      showToast(`${keys.length} marked "do not contact"`);
    } catch (e) {
      fail(e);
    }
    await runQuery();
  };

  const rename = async () => {
    await props.onRename(renameText);
    setRenaming(false);
  };

  // A new name starts the view afresh on the Leads tab, which leaves an editor shown: with changes
  // not saved it asks first, and the field closes whatever the answer.
  const commitRename = () => {
    if (renameText.trim() === project.name) {
      void rename();
      return;
    }
    let asked = true;
    leaveThrough(leaveGuard, () => {
      asked = false;
      void rename();
    });
    if (asked) setRenaming(false);
  };

  const deleteProject = () => {
    setMenuOpen(false);
    if (window.confirm(`Delete "${project.name}" and its ${project.place_count} leads? This can't be undone.`))
      void props.onDelete();
  };

  const toggleAll = useCallback(() => {
    if (list.allIn(selection)) setSelection(new Set());
    else setSelection(new Set(list.keys()));
  }, [list, selection]);

  // The table's handlers keep their identity from one render to the next, so that the table is
  // drawn again only when what it shows changes.
  const sortBy = useCallback(
    (key: string) => {
      const next = nextSort({ sort, desc }, key);
      setSort(next.sort);
      setDesc(next.desc);
    },
    [sort, desc],
  );
  const toggleOne = useCallback(
    (key: string) =>
      setSelection((s) => {
        const next = new Set(s);
        if (next.has(key)) next.delete(key);
        else next.add(key);
        return next;
      }),
    [],
  );
  const openOne = useCallback((row: PlaceRow) => setOpenLead(row.key), []);
  const applyColumns = useCallback(
    (cols: string[], filters: ColumnFilter[]) => setColumns((c) => replaceColumns(c, cols, filters)),
    [],
  );

  const runLabel = (id: number) => {
    const r = runs.find((x) => x.id === id);
    return r ? `${r.place_type} in ${r.location}` : `search #${id}`;
  };

  const addToFlow = async (value: string) => {
    if (value === "new") {
      setNewFlowOpen(true);
      return;
    }
    if (value === "") return;
    try {
      showToast(addToFlowSummary(await api.addToFlow(Number(value), [...selection], null)));
      raiseFlows();
    } catch (e) {
      fail(e);
    }
  };

  const showFlowsTab = (sub: FlowSubTab) => {
    setTab("flows");
    setFlowSubTab(sub);
  };

  const startSession = async (flow: Flow, mode: SessionMode, queue: SessionQueue = "pending") => {
    try {
      props.onSessionStart(await startSessionFlow(flow.id, mode, queue));
      raiseFlows();
    } catch (e) {
      fail(e);
    }
  };
  const sessionFlow = props.sessionFlow;
  // The session panel itself is the frame's: it lives as long as the session, beside this view.
  const sessionHere = sessionFlow !== null && sessionFlow.project_id === project.id;
  const sessionLogged = props.sessionLogged ?? 0;
  const loggedSeen = useRef(sessionLogged);
  useEffect(() => {
    if (loggedSeen.current === sessionLogged) return;
    loggedSeen.current = sessionLogged;
    raiseFlows();
    void runQuery();
  }, [sessionLogged, raiseFlows, runQuery]);
  // The open lead's panel shows only while its row is loaded: a filter that hides the lead
  // hides the panel but keeps the key, so the panel returns with the row.
  const openRow = useMemo(
    () => (openLead === null ? undefined : list.find(openLead)),
    // The version stands for the list: a new list finds the lead again.
    [list, listVersion, openLead],
  );
  const selectedKeys = useMemo(() => [...selection], [selection]);

  const n = selection.size;
  const tabCount: Record<Tab, number> = { leads: project.place_count, searches: runs.length, flows: flows.length };

  return (
    <div className="flex h-full min-w-0">
      <div className="flex min-w-0 flex-1 flex-col">
        <header className="flex items-center gap-3 border-b border-border bg-surface px-6 py-4">
          <div className="min-w-0 flex-1">
            {renaming ? (
              <input
                autoFocus
                aria-label="Project name"
                value={renameText}
                onChange={(e) => setRenameText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") commitRename();
                  else if (e.key === "Escape") setRenaming(false);
                }}
                onBlur={() => setRenaming(false)}
                className="w-full max-w-sm rounded-lg border border-border bg-surface px-2 py-1 text-base font-semibold outline-none focus:border-accent"
              />
            ) : (
              <>
                <h1 className="truncate text-lg font-semibold tracking-tight">{project.name}</h1>
                <div className="text-[13px] text-muted">
                  {project.place_count.toLocaleString()} leads · {project.run_count} searches
                </div>
              </>
            )}
          </div>
          <div className="flex shrink-0 items-center gap-2">
            <Button
              title="Find emails, WhatsApp, people, socials, marketing tools and a website score on each lead's website (Shift-click to re-check all)"
              disabled={project.place_count === 0}
              onClick={(e) => void checkWebsites(e.shiftKey)}
              data-testid="check-websites"
            >
              <ScanSearch size={16} />
              {n ? `Check websites (${n})` : "Check websites"}
            </Button>
            <Button disabled={!total} onClick={() => void exportLeads()} data-testid="export">
              <Download size={16} />
              {n ? `Export ${n}` : "Export"}
            </Button>
            <Button variant="primary" onClick={() => setDialogOpen(true)} data-testid="new-search">
              <Plus size={16} />
              New search
            </Button>
            <div className="relative" ref={menuRef}>
              <button
                type="button"
                aria-label="More"
                aria-haspopup="menu"
                aria-expanded={menuOpen}
                onClick={() => setMenuOpen((o) => !o)}
                className="rounded-lg p-1.5 text-muted hover:bg-surface-2"
              >
                <Ellipsis size={18} />
              </button>
              {menuOpen && (
                <div
                  role="menu"
                  onMouseLeave={() => setMenuOpen(false)}
                  className="absolute top-full right-0 z-40 mt-1 w-44 rounded-xl border border-border bg-surface p-1 shadow-lg"
                >
                  <MenuItem
                    icon={Pencil}
                    label="Rename"
                    onClick={() => {
                      setMenuOpen(false);
                      setRenaming(true);
                    }}
                  />
                  <MenuItem icon={Trash2} label="Delete project" danger onClick={deleteProject} />
                </div>
              )}
            </div>
          </div>
        </header>

        {activeRun && (
          <div className="px-6 pt-4">
            <RunCard run={activeRun} live={live.get(activeRun.id)} queued={queuedRuns} onStop={props.onStop} />
          </div>
        )}
        {/* Runs that could not be read may hold a running search: said where its card would be. */}
        {props.runsError != null && tab !== "searches" && (
          <div className="px-6 pt-4">
            <RunsReadFailure error={props.runsError} onRetry={props.onRetryRuns} inline />
          </div>
        )}

        <div role="tablist" className="flex gap-1 border-b border-border px-6 pt-3">
          {projectTabs.map((t) => {
            const chosen = tab === t.id;
            return (
              <button
                key={t.id}
                type="button"
                role="tab"
                aria-selected={chosen}
                onClick={() => {
                  if (!chosen) leaveThrough(leaveGuard, () => setTab(t.id));
                }}
                className={clsx(
                  "-mb-px flex items-center gap-2 border-b-2 px-3 pb-2.5 text-sm font-medium",
                  chosen ? "border-accent text-fg" : "border-transparent text-muted hover:border-border hover:text-fg",
                )}
              >
                <t.icon size={16} className={chosen ? "text-accent" : undefined} />
                {t.label}
                <span
                  className={clsx(
                    "rounded-full px-1.5 text-[11px] tabular-nums",
                    chosen ? "bg-accent-soft text-accent" : "bg-surface-2 text-muted",
                  )}
                >
                  {tabCount[t.id].toLocaleString()}
                </span>
              </button>
            );
          })}
        </div>

        {tab === "flows" ? (
          <FlowsTab
            projectId={project.id}
            flows={flows}
            subTab={flowSubTab}
            onSubTab={setFlowSubTab}
            openFlow={openFlow}
            onOpenFlow={setOpenFlow}
            counter={flowCounter}
            raise={raiseFlows}
            sessionRunning={sessionFlow !== null}
            onDeleted={(id) => {
              // Deleting the flow ended its session in the back end.
              if (sessionFlow?.id === id) props.onSessionEnd();
            }}
            onNew={() => setNewFlowOpen(true)}
            onStart={(f, mode, queue) => void startSession(f, mode, queue)}
            leaveGuard={leaveGuard}
          />
        ) : tab === "searches" ? (
          <div className="min-h-0 flex-1">
            <SearchesList
              runs={runs}
              error={props.runsError}
              onRetry={props.onRetryRuns}
              onShowLeads={(id) => {
                clearFilters();
                setRunId(id);
                setTab("leads");
              }}
              onNew={() => setDialogOpen(true)}
            />
          </div>
        ) : project.place_count === 0 && !activeRun ? (
          <FirstSearchNotice onNew={() => setDialogOpen(true)} />
        ) : (
          <div className="flex min-h-0 flex-1 flex-col">
            <div className="flex flex-wrap items-center gap-2 px-6 py-3">
              <div className="relative w-64">
                <Search size={15} className="pointer-events-none absolute top-1/2 left-3 -translate-y-1/2 text-muted" />
                <input
                  aria-label="Search leads"
                  placeholder="Search leads…"
                  value={search}
                  onChange={(e) => setSearch(e.target.value)}
                  className="h-8 w-full rounded-lg border border-border bg-surface pr-2 pl-8 text-[13px] outline-none placeholder:text-muted focus:border-accent"
                />
              </div>
              {quickFilters.map((q) => (
                <FilterChip key={q.key} active={quick === q.key} onClick={() => setQuick(q.key)} count={counts?.[q.count]}>
                  {q.label}
                </FilterChip>
              ))}
              <Select aria-label="Minimum rating" value={minRating} onChange={(e) => setMinRating(e.target.value)}>
                {ratingOptions.map(([v, label]) => (
                  <option key={v} value={v}>
                    {label}
                  </option>
                ))}
              </Select>
              <Select aria-label="Category" className="max-w-48" value={category} onChange={(e) => setCategory(e.target.value)}>
                <option value="">All categories</option>
                {categories.slice(0, 80).map(([c, count]) => (
                  <option key={c} value={c}>
                    {c} ({count})
                  </option>
                ))}
              </Select>
              <Select aria-label="Status" value={status} onChange={(e) => setStatus(e.target.value)}>
                <option value="">Any status</option>
                {leadStatuses.map((s) => (
                  <option key={s} value={s}>
                    {statusLabel(s)}
                  </option>
                ))}
              </Select>
              {runId !== null && (
                <span className="inline-flex h-8 items-center gap-1.5 rounded-full bg-accent-soft pr-1.5 pl-3 text-[13px] text-accent">
                  From: {runLabel(runId)}
                  <button
                    type="button"
                    aria-label="Clear search filter"
                    onClick={() => setRunId(null)}
                    className="rounded-full p-0.5 hover:bg-accent/10"
                  >
                    <X size={13} />
                  </button>
                </span>
              )}
              {active && (
                <button type="button" onClick={clearFilters} className="text-[13px] text-muted hover:text-fg">
                  Clear
                </button>
              )}
              <span className="ml-auto text-[13px] text-muted tabular-nums" data-testid="lead-total">
                {total !== null && `${total.toLocaleString()} ${total === 1 ? "lead" : "leads"}`}
              </span>
            </div>

            {columns.length > 0 && (
              <div className="-mt-1 flex flex-wrap items-center gap-1.5 px-6 pb-3">
                <span className="text-xs text-muted">Column filters:</span>
                {columns.map((f) => (
                  <span
                    key={f.col}
                    className="inline-flex h-7 items-center gap-1 rounded-full bg-accent-soft pr-1 pl-2.5 text-xs text-accent"
                  >
                    {describeColumnFilter(f)}
                    <button
                      type="button"
                      aria-label="Remove filter"
                      onClick={() => setColumns((c) => replaceColumns(c, [f.col], []))}
                      className="rounded-full p-0.5 hover:bg-accent/10"
                    >
                      <X size={12} />
                    </button>
                  </span>
                ))}
              </div>
            )}

            {n > 0 && (
              <div
                className="mx-6 mb-2 flex flex-wrap items-center gap-2 rounded-lg bg-accent-soft px-3 py-2 text-[13px] text-accent"
                role="toolbar"
                aria-label="Selection"
              >
                <span className="font-medium">{n} selected</span>
                <span className="text-muted">Mark as</span>
                {leadStatuses.map((s) => (
                  <Button
                    key={s}
                    size="sm"
                    variant="secondary"
                    className="h-7"
                    disabled={!current}
                    onClick={() => void markAs(s)}
                  >
                    {statusLabel(s)}
                  </Button>
                ))}
                <Select
                  aria-label="Add to flow"
                  className="ml-2 h-7"
                  value=""
                  disabled={!current}
                  onChange={(e) => void addToFlow(e.target.value)}
                >
                  <option value="">Add to flow…</option>
                  {flows.map((f) => (
                    <option key={f.id} value={f.id}>
                      {f.name}
                    </option>
                  ))}
                  <option value="new">+ New flow…</option>
                </Select>
                <Button
                  size="sm"
                  variant="secondary"
                  className="h-7"
                  disabled={!current}
                  onClick={() => void doNotContact()}
                >
                  Do not contact
                </Button>
                <button
                  type="button"
                  onClick={() => setSelection(new Set())}
                  className="ml-auto text-muted hover:text-fg"
                >
                  Clear selection
                </button>
              </div>
            )}

            <div className="mx-6 mb-6 min-h-0 flex-1 overflow-hidden rounded-xl border border-border bg-surface">
              {failed !== null ? (
                <div className="p-10 text-center text-sm text-muted" data-testid="lead-list-error">
                  {failed}
                </div>
              ) : !current || list.length > 0 ? (
                <LeadTable
                  list={list}
                  version={listVersion}
                  loading={!current}
                  selected={selection}
                  activeKey={openLead}
                  sort={sort}
                  desc={desc}
                  enriching={enriching}
                  columns={columns}
                  onSort={sortBy}
                  onToggle={toggleOne}
                  onToggleAll={toggleAll}
                  onOpen={openOne}
                  onColumns={applyColumns}
                />
              ) : (
                <div className="p-10 text-center text-sm text-muted">
                  {activeRun ? "Searching… leads will appear here as they're found." : "No leads match these filters."}
                </div>
              )}
            </div>
          </div>
        )}
      </div>

      {tab === "leads" && openRow && !sessionHere && (
        <LeadDetailPanel
          projectId={project.id}
          row={openRow}
          runs={runs}
          enriching={enriching}
          onClose={() => setOpenLead(null)}
          onChanged={() => void runQuery()}
          onUpdate={(key, s, note) => void updateLeads([key], s, note)}
          onRecheck={(key) => void checkWebsites(true, [key])}
        />
      )}

      <NewFlowDialog
        open={newFlowOpen}
        onClose={() => setNewFlowOpen(false)}
        projectId={project.id}
        selectedKeys={selectedKeys}
        filter={leadFilter}
        filterTotal={total ?? 0}
        onOpenTemplates={() => {
          setNewFlowOpen(false);
          showFlowsTab("templates");
        }}
        onOpenProfiles={() => {
          setNewFlowOpen(false);
          showFlowsTab("profiles");
        }}
        onCreated={(f) => {
          raiseFlows();
          showFlowsTab("flows");
          setOpenFlow(f.id);
        }}
      />

      <NewSearchDialog
        open={dialogOpen}
        onClose={() => setDialogOpen(false)}
        onStart={props.onStartSearch}
        categories={categories.slice(0, 20).map(([c]) => c)}
        defaultWorkers={defaultWorkers}
      />
    </div>
  );
}
