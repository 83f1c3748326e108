import { listen, shellOp } from "./transport";

export interface SaveFilter {
  name: string;
  extensions: string[];
}

// Only these schemes reach the system opener; anything else (file:, javascript:, custom
// handlers) could start programs from scraped links.
const OPENABLE = new Set(["http:", "https:", "mailto:", "tel:"]);

export function isOpenableUrl(url: string): boolean {
  try {
    return OPENABLE.has(new URL(url).protocol);
  } catch {
    return false;
  }
}

/** Opens a URL with the system's default handler; refuses schemes other than web, mail and phone. */
export async function openUrl(url: string): Promise<void> {
  if (!isOpenableUrl(url)) throw `Can't open this link: ${url}`;
  await shellOp<null>("open_url", { url });
}

/** Shows the given files selected in the file manager. */
export async function revealItemInDir(paths: string | string[]): Promise<void> {
  const list = Array.isArray(paths) ? paths : [paths];
  for (const path of list) await shellOp<null>("reveal", { path });
}

/** Asks for a file to save; null when the user cancels. */
export function saveDialog(defaultPath: string, filters: SaveFilter[]): Promise<string | null> {
  return shellOp<string | null>("save_dialog", { defaultPath, filters });
}

export function appVersion(): Promise<string> {
  return shellOp<string>("version");
}

export function restartApp(): Promise<void> {
  return shellOp<null>("restart").then(() => undefined);
}

/**
 * Writes to the clipboard through the shell: the web view refuses clipboard writes that do
 * not come straight from a click, which a copy after an awaited reply never does.
 */
export function copyText(text: string): Promise<void> {
  return shellOp<null>("clipboard_write", { text }).then(() => undefined);
}

export interface UpdateInfo {
  /** The new version. */
  version: string;
  /** The installed version. */
  currentVersion: string;
  /** Release notes; may be empty. */
  notes: string;
}

function str(v: unknown): string {
  return typeof v === "string" ? v : v == null ? "" : String(v);
}

/** Asks the shell's updater; null when there is no newer version. */
export async function checkUpdate(): Promise<UpdateInfo | null> {
  const r = await shellOp<Record<string, unknown> | null>("update_check");
  if (!r || typeof r !== "object" || !r.version) return null;
  return {
    version: str(r.version),
    currentVersion: str(r.current_version ?? r.currentVersion),
    notes: str(r.notes ?? r.body),
  };
}

export type UpdateProgress =
  | { event: "Started"; contentLength: number | null }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };

function readProgress(p: unknown): UpdateProgress | null {
  if (!p || typeof p !== "object") return null;
  const o = p as Record<string, unknown>;
  const data = (o.data && typeof o.data === "object" ? o.data : o) as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
  switch (o.event) {
    case "Started":
      return { event: "Started", contentLength: num(data.contentLength ?? data.content_length) };
    case "Progress":
      return { event: "Progress", chunkLength: num(data.chunkLength ?? data.chunk_length) ?? 0 };
    case "Finished":
      return { event: "Finished" };
    default:
      return null;
  }
}

/** Downloads, verifies and installs the update, reporting progress; completes once installed. */
export async function installUpdate(onProgress: (p: UpdateProgress) => void): Promise<void> {
  const stop = await listen("updater://progress", (payload) => {
    const p = readProgress(payload);
    if (p) onProgress(p);
  });
  try {
    await shellOp<null>("update_install");
  } finally {
    stop();
  }
}
