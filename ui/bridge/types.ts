// Records as the back end sends them: snake_case keys, read exactly as they arrive.

export type RunStatus = "queued" | "running" | "done" | "stopped" | "failed";

export interface Project {
  id: number;
  name: string;
  created_at: string;
  place_count: number;
  run_count: number;
}

export interface Run {
  id: number;
  project_id: number;
  place_type: string;
  location: string;
  grid: number;
  max: number;
  status: RunStatus;
  found: number;
  new_places: number;
  error: string | null;
  started_at: string;
  finished_at: string | null;
  kind: "search" | "enrich";
}

export interface SenderProfile {
  name: string;
  company: string;
  email: string;
  phone: string;
  website: string;
  offer: string;
}

export type Theme = "system" | "light" | "dark";

export interface Settings {
  workers: number;
  browser_path: string | null;
  last_project: number | null;
  theme: Theme;
  auto_find_emails: boolean;
  sender: SenderProfile;
  max_sends_per_day: number;
  min_seconds_between: number;
}

export type BrowserSource = "custom" | "installed" | "downloaded" | "missing";

export interface BrowserStatus {
  path: string | null;
  source: BrowserSource;
}

export interface DownloadProgress {
  downloaded: number;
  total: number | null;
  stage: "downloading" | "unpacking";
}

export interface PlaceEvent {
  run_id: number;
  project_id: number;
  total: number;
  is_new: boolean;
  name: string;
  category: string;
  address: string;
}

export interface SearchProgress {
  run_id: number;
  stage: "search" | "reviews";
  done: number;
  total: number | null;
  name: string;
}

export interface CellEvent {
  run_id: number;
  center: { lat: number; lng: number; zoom: number };
  depth: number;
  status: "started" | "done" | "split" | "failed";
  found?: number;
}

export interface WarningEvent {
  run_id: number;
  message: string;
}

export interface EnrichProgress {
  run_id: number;
  project_id: number;
  done: number;
  total: number;
  found: number;
  name: string;
  email?: string;
  lead_score?: number;
  phase: "http" | "browser";
}

export interface SubmittedEvent {
  flow_id: number;
  place_key: string;
  name: string;
}

export type WebsiteFilter = "has" | "missing";

export type ColumnOp =
  | { op: "contains"; value: string }
  | { op: "not_contains"; value: string }
  | { op: "empty" }
  | { op: "not_empty" }
  | { op: "between"; min: number | null; max: number | null }
  | { op: "any_of"; values: string[] };

export type ColumnFilter = { col: string } & ColumnOp;

export interface PlaceFilter {
  search?: string | null;
  website?: WebsiteFilter | null;
  has_phone?: boolean;
  has_email?: boolean;
  has_whatsapp?: boolean;
  runs_ads?: boolean;
  not_contacted?: boolean;
  min_lead_score?: number | null;
  min_rating?: number | null;
  min_reviews?: number | null;
  category?: string | null;
  run_id?: number | null;
  status?: string | null;
  keys?: string[] | null;
  columns?: ColumnFilter[];
  sort?: string | null;
  desc?: boolean;
}

export interface Socials {
  facebook?: string;
  instagram?: string;
  linkedin?: string;
  twitter?: string;
  tiktok?: string;
  youtube?: string;
  whatsapp?: string;
}

export interface Signals {
  analytics: boolean;
  meta_pixel: boolean;
  google_ads: boolean;
  booking?: string;
  live_chat?: string;
}

export interface Person {
  name: string;
  role?: string;
  email?: string;
}

export interface Health {
  lead_score: number;
  lead_reasons: string[];
  site_status: string;
  mobile_friendly?: boolean;
  https?: "yes" | "no" | "not_forced";
  copyright_year?: number;
  platform?: string;
  /** Null when the back end could not measure it (key kept). */
  response_secs?: number | null;
  contact_form?: boolean;
}

export type EnrichStatus = "found" | "not_found" | "no_website" | "social_only" | "unreachable" | "blocked";

export interface PlaceRow {
  key: string;
  name: string;
  category: string;
  categories: string[];
  rating: number | null;
  review_count: number | null;
  address: string;
  phone: string;
  phone_intl: string;
  website: string;
  url: string;
  email: string;
  emails: string[];
  email_source: string;
  enriched_at: string | null;
  enrich_status: EnrichStatus | null;
  status: string;
  note: string;
  reviews: string[];
  first_run: number | null;
  updated_at: string;
  do_not_contact: boolean;
  contact_url: string;
  people: Person[];
  phones: string[];
  socials: Socials;
  signals: Signals;
  health: Health | null;
  lead_score: number | null;
  lead_reasons: string[];
}

export interface PlacePage {
  rows: PlaceRow[];
  total: number;
}

export interface FilterCounts {
  all: number;
  has_website: number;
  no_website: number;
  has_phone: number;
  has_email: number;
  hot: number;
  has_whatsapp: number;
  runs_ads: number;
}

/** [category, number of leads] */
export type CategoryCount = [string, number];

export interface OutreachEntry {
  flow_id: number;
  flow_name: string;
  kind: string;
  state: FlowLeadState;
  message: string;
  url: string;
  updated_at: string;
}

export interface SearchParams {
  placeType: string;
  location: string;
  grid: number;
  max: number;
  workers?: number;
  splitDepth?: number;
}

export interface CustomAnswer {
  field: string;
  answer: string;
}

export interface FormAnswers {
  name: string;
  email: string;
  phone: string;
  company: string;
  website: string;
  custom: CustomAnswer[];
}

export interface Template {
  id: number;
  channel: string;
  name: string;
  subject: string;
  body: string;
  form: FormAnswers;
  created_at: string;
  updated_at: string;
}

export interface TemplateInput {
  id: number | null;
  channel: string;
  name: string;
  subject: string;
  body: string;
  form?: FormAnswers;
}

export interface TemplateVariable {
  name: string;
  description: string;
}

export interface RenderedText {
  text: string;
  missing: string[];
}

export interface TemplatePreview {
  subject: RenderedText;
  body: RenderedText;
  form: FormAnswers | null;
  lead_name: string | null;
}

export interface Profile {
  id: number;
  name: string;
  sender: SenderProfile;
  created_at: string;
  updated_at: string;
}

export interface ProfileInput {
  id: number | null;
  name: string;
  sender: SenderProfile;
}

export type FlowStatus = "active" | "paused" | "done";

export interface FlowStats {
  total: number;
  pending: number;
  sent: number;
  skipped: number;
  no_form: number;
  failed: number;
}

export interface Flow {
  id: number;
  project_id: number;
  kind: string;
  name: string;
  template_id: number | null;
  template_name: string | null;
  profile_id: number | null;
  profile_name: string | null;
  status: FlowStatus;
  created_at: string;
  updated_at: string;
  stats: FlowStats;
}

export type FlowLeadState = "pending" | "sent" | "skipped" | "no_form" | "failed";

export interface FlowLead {
  flow_id: number;
  place_key: string;
  state: FlowLeadState;
  message: string;
  url: string;
  reason: string;
  updated_at: string;
  place: PlaceRow;
}

export interface AddToFlowResult {
  added: number;
  already_in_flow: number;
  do_not_contact: number;
  no_website: number;
  already_contacted: number;
}

export interface OutreachLimits {
  sent_today: number;
  max_per_day: number;
  wait_seconds: number;
}

/** One visible field of the form the fill script chose. */
export interface FormField {
  label: string;
  input: string;
  kind: string | null;
  required: boolean;
  filled: boolean;
  options: string[];
}

/** What one fill of a contact form found and did. */
export interface FillReport {
  found: boolean;
  filled: string[];
  missing: string[];
  fields: FormField[];
  captcha: boolean;
  captcha_visible: boolean;
  consent_checkbox: boolean;
  embedded: string | null;
  url: string;
}

export type SessionEvent =
  | { kind: "wait"; seconds: number; limits: OutreachLimits }
  | { kind: "limit_reached"; limits: OutreachLimits }
  | { kind: "done" }
  | {
      kind: "lead";
      lead: FlowLead;
      subject: string;
      message: string;
      missing_vars: string[];
      report: FillReport;
      blocker: string | null;
      limits: OutreachLimits;
    };

export interface SubmitOutcome {
  outcome: "sent" | "failed";
  reason: string;
}

export type SessionMode = "review" | "auto";
export type SessionQueue = "pending" | "failed";
export type SessionOutcome = "sent" | "failed" | "skipped" | "no_form" | "do_not_contact";

export interface FlowChanges {
  name?: string | null;
  templateId?: number | null;
  changeTemplate?: boolean;
  status?: FlowStatus | null;
}
