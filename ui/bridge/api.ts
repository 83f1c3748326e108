import { invoke, invokeUnread, listen } from "./transport";
import type {
  AddToFlowResult,
  BrowserStatus,
  CategoryCount,
  FillReport,
  FilterCounts,
  Flow,
  FlowChanges,
  FlowLead,
  FlowStatus,
  FormAnswers,
  OutreachEntry,
  OutreachLimits,
  PlaceFilter,
  PlacePage,
  Profile,
  ProfileInput,
  Project,
  Run,
  SearchParams,
  SessionEvent,
  SessionMode,
  SessionOutcome,
  SessionQueue,
  Settings,
  SubmitOutcome,
  Template,
  TemplateInput,
  TemplatePreview,
  TemplateVariable,
} from "./types";

// Optional arguments travel as null, never left out: the back end decodes every key by name.
const orNull = <T>(v: T | null | undefined): T | null => (v === undefined ? null : v);

/** Every back-end command, one operation each; no screen names a command string itself. */
export const api = {
  listProjects: () => invoke<Project[]>("list_projects"),
  createProject: (name: string) => invoke<Project>("create_project", { name }),
  renameProject: (id: number, name: string) => invoke<null>("rename_project", { id, name }),
  deleteProject: (id: number) => invoke<null>("delete_project", { id }),
  startSearch: (projectId: number, params: SearchParams) => invoke<Run>("start_search", { projectId, params }),
  stopSearch: (runId: number) => invoke<boolean>("stop_search", { runId }),
  listRuns: (projectId: number) => invoke<Run[]>("list_runs", { projectId }),
  checkWebsites: (projectId: number, keys: string[] | null, force: boolean) =>
    invoke<Run | null>("check_websites", { projectId, keys, force }),
  /** The list comes unread: the caller reads it only while it is still the one wanted. */
  queryPlaces: (projectId: number, filter: PlaceFilter) =>
    invokeUnread<PlacePage>("query_places", { projectId, filter }),
  filterCounts: (projectId: number) => invoke<FilterCounts>("filter_counts", { projectId }),
  categories: (projectId: number) => invoke<CategoryCount[]>("categories", { projectId }),
  updatePlaces: (projectId: number, keys: string[], status?: string | null, note?: string | null) =>
    invoke<number>("update_places", { projectId, keys, status: orNull(status), note: orNull(note) }),
  exportPlaces: (projectId: number, filter: PlaceFilter, path: string) =>
    invoke<number>("export_places", { projectId, filter, path }),
  templateVariables: () => invoke<TemplateVariable[]>("template_variables"),
  listTemplates: (channel?: string | null) => invoke<Template[]>("list_templates", { channel: orNull(channel) }),
  saveTemplate: (template: TemplateInput) => invoke<Template>("save_template", { template }),
  deleteTemplate: (id: number) => invoke<null>("delete_template", { id }),
  previewTemplate: (
    subject: string,
    body: string,
    projectId: number,
    key?: string | null,
    form?: FormAnswers | null,
    profileId?: number | null,
  ) =>
    invoke<TemplatePreview>("preview_template", {
      subject,
      body,
      projectId,
      key: orNull(key),
      form: orNull(form),
      profileId: orNull(profileId),
    }),
  listProfiles: () => invoke<Profile[]>("list_profiles"),
  saveProfile: (profile: ProfileInput) => invoke<Profile>("save_profile", { profile }),
  deleteProfile: (id: number) => invoke<null>("delete_profile", { id }),
  setFlowProfile: (id: number, profileId: number) => invoke<Flow>("set_flow_profile", { id, profileId }),
  listFlows: (projectId: number) => invoke<Flow[]>("list_flows", { projectId }),
  createFlow: (projectId: number, kind: string, name: string, templateId: number | null, profileId: number | null) =>
    invoke<Flow>("create_flow", { projectId, kind, name, templateId, profileId }),
  updateFlow: (id: number, changes: FlowChanges = {}) =>
    invoke<Flow>("update_flow", {
      id,
      name: orNull(changes.name),
      templateId: orNull(changes.templateId),
      changeTemplate: changes.changeTemplate ?? false,
      status: orNull<FlowStatus>(changes.status),
    }),
  deleteFlow: (id: number) => invoke<null>("delete_flow", { id }),
  addToFlow: (flowId: number, keys: string[] | null, filter: PlaceFilter | null) =>
    invoke<AddToFlowResult>("add_to_flow", { flowId, keys, filter }),
  removeFromFlow: (flowId: number, keys: string[]) => invoke<number>("remove_from_flow", { flowId, keys }),
  flowLeads: (flowId: number) => invoke<FlowLead[]>("flow_leads", { flowId }),
  placeOutreach: (projectId: number, key: string) => invoke<OutreachEntry[]>("place_outreach", { projectId, key }),
  setDoNotContact: (projectId: number, keys: string[], on: boolean) =>
    invoke<number>("set_do_not_contact", { projectId, keys, on }),
  outreachLimits: () => invoke<OutreachLimits>("outreach_limits"),
  startSession: (flowId: number, mode: SessionMode, queue: SessionQueue) =>
    invoke<Flow>("start_session", { flowId, mode, queue }),
  sessionAutoSubmit: () => invoke<SubmitOutcome>("session_auto_submit"),
  retryFlowLeads: (flowId: number, keys: string[] | null) => invoke<number>("retry_flow_leads", { flowId, keys }),
  sessionNext: () => invoke<SessionEvent>("session_next"),
  sessionPrevious: () => invoke<SessionEvent>("session_previous"),
  sessionRefill: (message: string) => invoke<FillReport>("session_refill", { message }),
  sessionMark: (outcome: SessionOutcome) => invoke<null>("session_mark", { outcome }),
  stopSession: () => invoke<null>("stop_session"),
  getSettings: () => invoke<Settings>("get_settings"),
  saveSettings: (settings: Settings) => invoke<null>("save_settings", { settings }),
  browserStatus: () => invoke<BrowserStatus>("browser_status"),
  installBrowser: () => invoke<BrowserStatus>("install_browser"),
  dataDir: () => invoke<string>("data_dir"),
};

export type Api = typeof api;

/** Calls the handler with each payload of the named event; completes with the stop function. */
export function listenPayload<T>(name: string, handler: (payload: T) => void): Promise<() => void> {
  return listen(name, (p) => handler(p as T));
}

/**
 * Subscribes and hands back a plain stop function for effect clean-ups: stopping before the
 * subscription is set up still ends it once it is. A failure to subscribe is not reported.
 */
export function subscribe<T>(name: string, handler: (payload: T) => void): () => void {
  const pending = listenPayload<T>(name, handler);
  return () => {
    pending.then((stop) => stop()).catch(() => undefined);
  };
}

/** The text shown for any failure. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  try {
    const json = JSON.stringify(e);
    return json === undefined ? String(e) : json;
  } catch {
    return String(e);
  }
}
