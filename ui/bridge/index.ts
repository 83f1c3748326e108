export { api, listenPayload, subscribe, errorText } from "./api";
export type { Api } from "./api";
export type { Reply } from "./transport";
export {
  openUrl,
  isOpenableUrl,
  revealItemInDir,
  saveDialog,
  appVersion,
  restartApp,
  copyText,
  checkUpdate,
  installUpdate,
} from "./shell";
export type { SaveFilter, UpdateInfo, UpdateProgress } from "./shell";
export { displayHost, formatRelativeTime, formatDuration, formatMegabytes } from "./format";
export { leadStatuses, statusLabel, flowKinds } from "./constants";
export type { LeadStatus, FlowKind } from "./constants";
export * from "./types";
