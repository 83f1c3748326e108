import { useCallback, useEffect, useMemo, useRef, useState, type ComponentType } from "react";
import { leaveThrough, useToast, type LeaveGuard } from "../../blocks";
import { api, errorText, subscribe } from "../../bridge";
import type {
  BrowserStatus,
  CellEvent,
  EnrichProgress,
  PlaceEvent,
  Project,
  Run,
  SearchParams,
  SearchProgress,
  Settings,
  WarningEvent,
} from "../../bridge/types";
import { applyTheme, watchSystemTheme } from "../../theme/applyTheme";
import { SessionPanel } from "../session/SessionPanel";
import { startSession } from "../session/start";
import { SettingsView } from "../settings/SettingsView";
import { onCell, onEnrich, onPlace, onProgress, onWarning, updateLive, type LiveMap, type LiveRunState } from "./live";
import { takeRestartNotice } from "./pageHealth";
import { Sidebar } from "./Sidebar";
import type { ProjectViewProps, SessionFlow } from "./types";
import { WelcomeScreen } from "./WelcomeScreen";

export const REFRESH_MS = 1500;
const noRuns: Run[] = [];
export const WHATS_NEW_KEY = "cv_whats_new_v3";
export const WHATS_NEW_TEXT =
  "New: lead scores, WhatsApp, people & marketing signals. Click “Check websites” to update existing leads.";
export const NO_BROWSER_TEXT = "No browser found. Download Chromium in Settings first.";

// The project view is its own screen area; the frame picks it up when that folder exists.
const projectModules = import.meta.glob<{ ProjectView: ComponentType<ProjectViewProps> }>(
  "../project/ProjectView.tsx",
  { eager: true },
);
const DefaultProjectView: ComponentType<ProjectViewProps> | null =
  Object.values(projectModules)[0]?.ProjectView ?? null;

/** Whether the one-time notice should show now; marks it shown. */
export function takeWhatsNew(storage: Storage | null = safeLocalStorage()): boolean {
  let shown: boolean;
  try {
    if (!storage) return false;
    shown = storage.getItem(WHATS_NEW_KEY) === "1";
  } catch {
    // An unreadable flag counts as shown: better to miss a notice than to repeat it forever.
    return false;
  }
  try {
    storage.setItem(WHATS_NEW_KEY, "1");
  } catch {
    // Shown now, and again next time.
  }
  return !shown;
}

function safeLocalStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function doneToast(run: Run): { text: string; tone: "info" | "error" } | null {
  if (run.status === "failed") return { text: `Search failed: ${run.error || "unknown error"}`, tone: "error" };
  if (run.status !== "done") return null;
  if (run.kind === "enrich")
    return { text: `Website check done: emails found for ${run.found} of ${run.new_places} websites`, tone: "info" };
  return {
    text: `“${run.place_type} in ${run.location}” finished: ${run.found} found, ${run.new_places} new`,
    tone: "info",
  };
}

export interface AppProps {
  /** Replaces the project view; tests use it to see what the frame hands down. */
  projectView?: ComponentType<ProjectViewProps> | null;
}

export function App({ projectView = DefaultProjectView }: AppProps) {
  const showToast = useToast();
  const [projects, setProjects] = useState<Project[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [view, setView] = useState<"project" | "settings">("project");
  const [sessionFlow, setSessionFlow] = useState<SessionFlow | null>(null);
  // Raised each time the session panel logs an outcome while its project is open: that
  // project's view reads its flows and leads again.
  const [sessionLogged, setSessionLogged] = useState(0);
  // The open project's runs, with the project they were read for: shown only while that
  // project is the open one, so another project's run card (and its Stop) never shows under
  // this one's name while its own runs are on the way. `error`: their read failed and none were
  // read for it, so the view says so instead of showing a project without searches.
  const [runsRead, setRunsRead] = useState<{ projectId: number | null; runs: Run[]; error: string | null }>({
    projectId: null,
    runs: [],
    error: null,
  });
  const [activeRuns, setActiveRuns] = useState<Run[]>([]);
  const [live, setLive] = useState<LiveMap>(() => new Map<number, LiveRunState>());
  const [refreshKey, setRefreshKey] = useState(0);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [browser, setBrowser] = useState<BrowserStatus | null>(null);
  const [loaded, setLoaded] = useState(false);

  // Event handlers and async replies read the latest values through these.
  const selectedRef = useRef<number | null>(null);
  const settingsRef = useRef<Settings | null>(null);
  const toastRef = useRef(showToast);
  toastRef.current = showToast;
  // The one leave guard of the window: a template or profile editor with changes not saved puts
  // its question here, and every move the user makes away from it goes through it.
  const leaveGuard = useRef<LeaveGuard | null>(null);
  const viewRef = useRef(view);
  viewRef.current = view;

  const select = (id: number | null) => {
    selectedRef.current = id;
    setSelected(id);
  };

  const reloadProjects = useCallback(async () => {
    const list = await api.listProjects();
    setProjects(list);
    return list;
  }, []);

  const reloadRuns = useCallback(async () => {
    const id = selectedRef.current;
    if (id === null) {
      setRunsRead({ projectId: null, runs: [], error: null });
      return;
    }
    let list: Run[];
    try {
      list = await api.listRuns(id);
    } catch (e) {
      // Runs already read for this project stay shown; otherwise the failure takes their place.
      const failed = { projectId: id, runs: [], error: errorText(e) };
      if (selectedRef.current === id) setRunsRead((r) => (r.projectId === id && r.error === null ? r : failed));
      throw e;
    }
    // A reply for a project that is no longer open would show another project's runs.
    if (selectedRef.current === id) setRunsRead({ projectId: id, runs: list, error: null });
  }, []);

  const reloadActive = useCallback(async (list: Project[]) => {
    const all = await Promise.all(list.filter((p) => p.run_count > 0).map((p) => api.listRuns(p.id)));
    setActiveRuns(all.flat().filter((r) => r.status === "running" || r.status === "queued"));
  }, []);

  const reloadAll = useCallback(async () => {
    const list = await reloadProjects();
    await Promise.all([reloadRuns(), reloadActive(list)]);
  }, [reloadProjects, reloadRuns, reloadActive]);

  // Start-up load.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const restarted = takeRestartNotice();
    if (restarted) toastRef.current(restarted, "error");
    (async () => {
      try {
        const [s, b, list] = await Promise.all([
          api.getSettings(),
          api.browserStatus(),
          api.listProjects().then((l) => {
            setProjects(l);
            return l;
          }),
        ]);
        settingsRef.current = s;
        setSettings(s);
        applyTheme(s.theme);
        setBrowser(b);
        const open = list.find((p) => p.id === s.last_project) ?? list[0] ?? null;
        select(open ? open.id : null);
        await reloadActive(list);
        if (list.some((p) => p.place_count > 0) && takeWhatsNew()) toastRef.current(WHATS_NEW_TEXT);
      } catch (e) {
        toastRef.current(errorText(e), "error");
      } finally {
        setLoaded(true);
      }
    })();
  }, [reloadActive]);

  // Follow the OS preference while the theme is "system".
  useEffect(() => {
    if (settings?.theme !== "system") return;
    return watchSystemTheme();
  }, [settings]);

  // The open project's runs follow the selection.
  useEffect(() => {
    reloadRuns().catch((e) => toastRef.current(errorText(e), "error"));
  }, [selected, reloadRuns]);

  // Run events: subscribed once; the open project is read when each event arrives.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const requestRefresh = () => {
      if (timer !== null) return;
      timer = setTimeout(() => {
        timer = null;
        setRefreshKey((k) => k + 1);
        reloadProjects().catch(() => undefined);
      }, REFRESH_MS);
    };
    const liveUpdate = (id: number, change: (s: LiveRunState) => LiveRunState) =>
      setLive((m) => updateLive(m, id, change));

    const stops = [
      subscribe<PlaceEvent>("scrape://place", (p) => {
        liveUpdate(p.run_id, onPlace(p));
        if (p.project_id === selectedRef.current) requestRefresh();
      }),
      subscribe<SearchProgress>("scrape://progress", (p) => liveUpdate(p.run_id, onProgress(p))),
      subscribe<EnrichProgress>("enrich://progress", (p) => {
        liveUpdate(p.run_id, onEnrich(p));
        if (p.project_id === selectedRef.current) requestRefresh();
      }),
      subscribe<WarningEvent>("scrape://warning", (p) => liveUpdate(p.run_id, onWarning(p.message))),
      subscribe<CellEvent>("scrape://cell", (p) => liveUpdate(p.run_id, onCell(p))),
      subscribe<number>("scrape://started", () => {
        reloadAll().catch(() => undefined);
      }),
      subscribe<Run | null>("scrape://done", (run) => {
        reloadAll()
          .catch(() => undefined)
          .then(() => {
            setRefreshKey((k) => k + 1);
            const t = run ? doneToast(run) : null;
            if (t) toastRef.current(t.text, t.tone);
          });
      }),
    ];
    return () => {
      if (timer !== null) clearTimeout(timer);
      for (const stop of stops) stop();
    };
  }, [reloadAll, reloadProjects]);

  const onSettings = useCallback(async (next: Settings): Promise<boolean> => {
    settingsRef.current = next;
    setSettings(next);
    applyTheme(next.theme);
    try {
      await api.saveSettings(next);
      return true;
    } catch (e) {
      toastRef.current(errorText(e), "error");
      return false;
    }
  }, []);

  const onSelect = useCallback(
    (id: number) => {
      select(id);
      setView("project");
      if (settingsRef.current) void onSettings({ ...settingsRef.current, last_project: id });
    },
    [onSettings],
  );

  // The user's own choice of a project: asked first when it leaves an editor's unsaved changes.
  // Choosing the project already open leaves nothing.
  const onChoose = useCallback(
    (id: number) => {
      if (id === selectedRef.current && viewRef.current === "project") onSelect(id);
      else leaveThrough(leaveGuard, () => onSelect(id));
    },
    [onSelect],
  );

  const onCreate = useCallback(
    async (name: string) => {
      try {
        const p = await api.createProject(name);
        await reloadProjects();
        // The project is made either way; only opening it may wait for an answer.
        onChoose(p.id);
      } catch (e) {
        toastRef.current(errorText(e), "error");
      }
    },
    [reloadProjects, onChoose],
  );

  const onStartSearch = useCallback(
    async (params: SearchParams) => {
      if (browser?.source === "missing") {
        toastRef.current(NO_BROWSER_TEXT, "error");
        throw NO_BROWSER_TEXT;
      }
      const id = selectedRef.current;
      try {
        if (id === null) throw "No project is open.";
        await api.startSearch(id, params);
        await reloadAll();
      } catch (e) {
        toastRef.current(errorText(e), "error");
        throw e;
      }
    },
    [browser, reloadAll],
  );

  const onStop = useCallback(
    async (runId: number) => {
      try {
        await api.stopSearch(runId);
        await reloadRuns();
      } catch {
        // Stopping is best effort; the run card shows the outcome.
      }
    },
    [reloadRuns],
  );

  const onRetryRuns = useCallback(() => {
    reloadRuns().catch((e) => toastRef.current(errorText(e), "error"));
  }, [reloadRuns]);

  const onRunsChanged = useCallback(async () => {
    try {
      await reloadAll();
    } catch (e) {
      toastRef.current(errorText(e), "error");
    }
  }, [reloadAll]);

  const onRename = useCallback(
    async (name: string) => {
      const id = selectedRef.current;
      if (id === null) return;
      try {
        await api.renameProject(id, name);
      } catch (e) {
        toastRef.current(errorText(e), "error");
      }
      await reloadProjects().catch((e) => toastRef.current(errorText(e), "error"));
    },
    [reloadProjects],
  );

  const onDelete = useCallback(async () => {
    const id = selectedRef.current;
    if (id === null) return;
    try {
      await api.deleteProject(id);
      // The back end has ended a session over one of the project's flows with the project.
      setSessionFlow((f) => (f !== null && f.project_id === id ? null : f));
      const list = await reloadProjects();
      select(list[0]?.id ?? null);
    } catch (e) {
      toastRef.current(errorText(e), "error");
    }
  }, [reloadProjects]);

  const endSession = useCallback(() => setSessionFlow(null), []);

  const onSessionLogged = useCallback((projectId: number) => {
    if (selectedRef.current === projectId) setSessionLogged((n) => n + 1);
  }, []);

  // A session over the failed leads of the flow whose auto-send has just ended takes its place.
  const onDoFailed = useCallback(async (flowId: number) => {
    try {
      setSessionFlow(await startSession(flowId, "review", "failed"));
      setSessionLogged((n) => n + 1);
    } catch (e) {
      toastRef.current(errorText(e), "error");
    }
  }, []);

  const runningProjectIds = useMemo(() => new Set(activeRuns.map((r) => r.project_id)), [activeRuns]);
  const openProject = projects.find((p) => p.id === selected) ?? null;
  const runs = useMemo(
    () => (runsRead.projectId !== null && runsRead.projectId === selected ? runsRead.runs : noRuns),
    [runsRead, selected],
  );
  const runsError = runsRead.projectId !== null && runsRead.projectId === selected ? runsRead.error : null;

  if (!loaded || !settings) return <div className="h-full bg-bg" />;

  const ProjectView = projectView;
  let main;
  if (view === "settings") {
    main = <SettingsView settings={settings} browser={browser} onSettings={onSettings} onBrowser={setBrowser} />;
  } else if (openProject) {
    main = ProjectView ? (
      <ProjectView
        project={openProject}
        runs={runs}
        runsError={runsError}
        onRetryRuns={onRetryRuns}
        live={live}
        refreshKey={refreshKey}
        defaultWorkers={settings.workers}
        onStartSearch={onStartSearch}
        onStop={onStop}
        onRunsChanged={onRunsChanged}
        onRename={onRename}
        onDelete={onDelete}
        sessionFlow={sessionFlow}
        sessionLogged={sessionLogged}
        onSessionStart={setSessionFlow}
        onSessionEnd={endSession}
        leaveGuard={leaveGuard}
      />
    ) : (
      <div className="h-full" data-testid="project-slot" />
    );
  } else {
    main = <WelcomeScreen browser={browser} onBrowser={setBrowser} onCreate={onCreate} />;
  }

  return (
    <div className="flex h-full">
      <Sidebar
        projects={projects}
        selected={selected}
        runningProjectIds={runningProjectIds}
        view={view}
        onSelect={onChoose}
        onCreate={onCreate}
        onSettings={() => leaveThrough(leaveGuard, () => setView("settings"))}
      />
      <main className="min-w-0 flex-1 bg-bg">{main}</main>
      {/* Held here for the life of the session, so that what the user did in it (a pause above
          all) outlives a visit to the settings or another project; shown at the right edge of
          its project's view. A new session gets a new panel. */}
      {sessionFlow && (
        <SessionPanel
          key={sessionFlow.session_started}
          flow={sessionFlow}
          hidden={view !== "project" || openProject?.id !== sessionFlow.project_id}
          onClose={endSession}
          onLogged={() => onSessionLogged(sessionFlow.project_id)}
          onDoFailed={() => void onDoFailed(sessionFlow.id)}
        />
      )}
    </div>
  );
}
