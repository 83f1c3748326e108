import clsx from "clsx";
import { useEffect, useRef, useState } from "react";
import { Button, Modal, Select, TextInput, useToast } from "../../blocks";
import { api, errorText, flowKinds } from "../../bridge";
import type { Flow, PlaceFilter, Profile, Template } from "../../bridge/types";
import { addToFlowSummary, flowKindIcons } from "./rules";

export type Audience = "selected" | "filter" | "not_contacted" | "later";

export interface NewFlowDialogProps {
  open: boolean;
  onClose: () => void;
  projectId: number;
  selectedKeys: string[];
  filter: PlaceFilter;
  filterTotal: number;
  onOpenTemplates: () => void;
  onOpenProfiles: () => void;
  onCreated: (flow: Flow) => void;
}

export const DEFAULT_FLOW_NAME = "Contact form outreach";

const label = "mb-1.5 block text-[13px] font-medium";

export function NewFlowDialog(props: NewFlowDialogProps) {
  const { open, onClose, projectId, selectedKeys, filter, filterTotal } = props;
  const showToast = useToast();
  const [name, setName] = useState("");
  const [audience, setAudience] = useState<Audience>("not_contacted");
  // Each list is null until this opening's reply arrives: the previous opening's lists are never
  // offered, so nothing is chosen from a list that is about to be replaced.
  const [templates, setTemplates] = useState<Template[] | null>(null);
  const [profiles, setProfiles] = useState<Profile[] | null>(null);
  const [templateId, setTemplateId] = useState<number | null>(null);
  const [profileId, setProfileId] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  // The flow stored by this opening: when adding its leads failed, a second press only adds them.
  const created = useRef<Flow | null>(null);
  const toastRef = useRef(showToast);
  toastRef.current = showToast;

  // A new opening starts from empty lists and no choice. Done while rendering, so the opening's
  // first frame already says the lists are loading.
  const [openSeen, setOpenSeen] = useState(false);
  if (open !== openSeen) {
    setOpenSeen(open);
    if (open) {
      setTemplates(null);
      setProfiles(null);
      setTemplateId(null);
      setProfileId(null);
    }
  }

  const n = selectedKeys.length;
  useEffect(() => {
    if (!open) return;
    created.current = null;
    setName("");
    setAudience(n > 0 ? "selected" : "not_contacted");
    let live = true;
    // A reply fills a choice only where none is made (or where the one made is no longer in the
    // list): what the user picked while a list was read again stays picked.
    const keep = (id: number | null, list: { id: number }[]) =>
      id !== null && list.some((x) => x.id === id) ? id : (list[0]?.id ?? null);
    api.listTemplates("contact_form").then(
      (list) => {
        if (!live) return;
        setTemplates(list);
        setTemplateId((id) => keep(id, list));
      },
      (e) => {
        if (!live) return;
        setTemplates((t) => t ?? []);
        toastRef.current(errorText(e), "error");
      },
    );
    api.listProfiles().then(
      (list) => {
        if (!live) return;
        setProfiles(list);
        setProfileId((id) => keep(id, list));
      },
      () => {
        if (live) setProfiles((p) => p ?? []);
      },
    );
    return () => {
      live = false;
    };
  }, [open, n]);

  // The flow is not created before both lists have answered: the profile would be "none" only
  // because its list had not arrived yet.
  const loading = templates === null || profiles === null;
  const create = async () => {
    if (busy || loading || templateId === null) return;
    setBusy(true);
    try {
      let flow = created.current;
      if (!flow) {
        flow = await api.createFlow(projectId, "contact_form", name.trim() || DEFAULT_FLOW_NAME, templateId, profileId);
        created.current = flow;
      }
      if (audience !== "later") {
        const r =
          audience === "selected"
            ? await api.addToFlow(flow.id, selectedKeys, null)
            : audience === "filter"
              ? await api.addToFlow(flow.id, null, filter)
              : await api.addToFlow(flow.id, null, { not_contacted: true });
        showToast(addToFlowSummary(r));
      }
      props.onCreated(flow);
      onClose();
    } catch (e) {
      showToast(errorText(e), "error");
    } finally {
      setBusy(false);
    }
  };

  const radio = (value: Audience, text: string, enabled = true) => (
    <label
      className={clsx(
        "flex items-center gap-2 rounded-lg px-2 py-1.5 text-sm",
        enabled ? "hover:bg-surface-2" : "pointer-events-none opacity-40",
      )}
      aria-disabled={!enabled}
    >
      <input
        type="radio"
        name="audience"
        value={value}
        checked={audience === value}
        disabled={!enabled}
        onChange={() => setAudience(value)}
        className="accent-accent"
      />
      {text}
    </label>
  );

  return (
    <Modal open={open} onClose={onClose} title="New flow" width={576}>
      <div className="flex flex-col gap-4">
        <div>
          <span className={label}>Type</span>
          <div className="grid grid-cols-3 gap-2">
            {flowKinds.map((k) => {
              const Icon = flowKindIcons(k.kind);
              const chosen = k.kind === "contact_form";
              return (
                <div
                  key={k.kind}
                  title={k.detail}
                  className={clsx(
                    "rounded-xl border p-3",
                    chosen ? "border-accent bg-accent-soft" : "border-border opacity-60",
                  )}
                >
                  <Icon size={18} className={chosen ? "text-accent" : "text-muted"} />
                  <div className="mt-2 text-sm font-semibold">{k.label}</div>
                  <div className="mt-0.5 text-xs text-muted">{k.available ? k.detail : "Coming soon"}</div>
                </div>
              );
            })}
          </div>
        </div>
        <div>
          <label className={label} htmlFor="flow-name">
            Name
          </label>
          <TextInput
            id="flow-name"
            autoFocus
            placeholder="e.g. Intro to dentists"
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        </div>
        <div className="grid grid-cols-2 gap-3">
          <div>
            <div className="mb-1.5 flex items-center justify-between">
              <label className="text-[13px] font-medium" htmlFor="flow-template">
                Message template
              </label>
              <button type="button" className="text-xs text-accent hover:underline" onClick={props.onOpenTemplates}>
                Edit templates
              </button>
            </div>
            <Select
              id="flow-template"
              className="h-9 w-full"
              value={templateId ?? ""}
              disabled={templates === null}
              onChange={(e) => setTemplateId(Number(e.target.value))}
            >
              {templates === null ? (
                <option value="">Loading…</option>
              ) : (
                templates.map((t) => (
                  <option key={t.id} value={t.id}>
                    {t.name}
                  </option>
                ))
              )}
            </Select>
          </div>
          <div>
            <div className="mb-1.5 flex items-center justify-between">
              <label className="text-[13px] font-medium" htmlFor="flow-profile">
                Send as
              </label>
              <button type="button" className="text-xs text-accent hover:underline" onClick={props.onOpenProfiles}>
                Edit profiles
              </button>
            </div>
            <Select
              id="flow-profile"
              className="h-9 w-full"
              value={profileId ?? ""}
              disabled={profiles === null}
              onChange={(e) => setProfileId(Number(e.target.value))}
            >
              {profiles === null ? (
                <option value="">Loading…</option>
              ) : (
                profiles.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                    {p.sender.name ? ` (${p.sender.name})` : ""}
                  </option>
                ))
              )}
            </Select>
          </div>
        </div>
        <p className="-mt-2 text-xs text-muted">The profile's details go in the form and the {"{my_…}"} variables.</p>
        <fieldset>
          <legend className={label}>Who to contact</legend>
          <div className="-mx-2 flex flex-col gap-1">
            {radio("selected", `The ${n} selected leads`, n >= 1)}
            {radio("filter", `Leads matching the current filter (${filterTotal.toLocaleString()})`)}
            {radio("not_contacted", "All leads not contacted yet")}
            {radio("later", "I'll add leads later")}
          </div>
          <p className="mt-2 text-xs text-muted">
            Leads without a website, already contacted by another contact-form flow, or marked "do not contact" are skipped
            automatically.
          </p>
        </fieldset>
        <div className="flex justify-end gap-2">
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={busy || loading || templateId === null} onClick={() => void create()}>
            Create flow
          </Button>
        </div>
      </div>
    </Modal>
  );
}
