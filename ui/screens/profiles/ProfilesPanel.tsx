import clsx from "clsx";
import { Plus, Trash2, User } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { Button, Card, TextInput, useEditorWrite, useLeaveGuard, useToast, withStored, type LeaveGuard } from "../../blocks";
import { api, errorText } from "../../bridge";
import type { Profile, SenderProfile } from "../../bridge/types";

/** The sender's details, each with the variable it fills. */
export const profileFields: readonly { key: keyof SenderProfile; label: string; variable: string; placeholder?: string; wide?: boolean }[] = [
  { key: "name", label: "Your name", variable: "{my_name}" },
  { key: "company", label: "Company", variable: "{my_company}" },
  { key: "email", label: "Email", variable: "{my_email}" },
  { key: "phone", label: "Phone", variable: "{my_phone}" },
  { key: "website", label: "Website", variable: "{my_website}" },
  { key: "offer", label: "What you offer", variable: "{offer}", placeholder: "e.g. bookkeeping for small practices", wide: true },
];

export const emptySender = (): SenderProfile => ({ name: "", company: "", email: "", phone: "", website: "", offer: "" });

/** The first character of the trimmed name in upper case, or "" for a person icon. */
export const avatarLetter = (name: string): string => name.trim().charAt(0).toUpperCase();

export function ProfileAvatar({ name }: { name: string }) {
  const letter = avatarLetter(name);
  return (
    <span
      className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-surface-2 text-xs font-semibold text-muted"
      data-testid="avatar"
    >
      {letter || <User size={14} aria-label="No name" />}
    </span>
  );
}

/** The editor's texts in one comparable form: what tells an unsaved change from what was opened. */
const draftOf = (name: string, sender: SenderProfile) =>
  JSON.stringify([name, profileFields.map((f) => sender[f.key])]);

export interface ProfilesPanelProps {
  /** Set to ask before unsaved changes are left, for the tabs around the panel. */
  guard?: RefObject<LeaveGuard | null>;
}

export function ProfilesPanel({ guard }: ProfilesPanelProps = {}) {
  const showToast = useToast();
  const [profiles, setProfiles] = useState<Profile[]>([]);
  const [selection, setSelection] = useState<number | "new" | null>(null);
  const [name, setName] = useState("");
  const [sender, setSender] = useState<SenderProfile>(emptySender);
  // The texts as the profile was opened: the editor holds unsaved changes while they differ.
  const [opened, setOpened] = useState(() => draftOf("", emptySender()));
  // A save or a delete under way (see useEditorWrite).
  const { busy, isBusy, run } = useEditorWrite();
  const nameRef = useRef<HTMLInputElement>(null);
  const focusName = useRef(false);
  const selectionRef = useRef(selection);
  selectionRef.current = selection;
  const toastRef = useRef(showToast);
  toastRef.current = showToast;

  const select = useCallback((p: Profile) => {
    setSelection(p.id);
    setName(p.name);
    setSender({ ...p.sender });
    setOpened(draftOf(p.name, p.sender));
  }, []);

  /** Reads the list and shows it; null when the read failed (said in a toast). */
  const readList = useCallback(async (): Promise<Profile[] | null> => {
    try {
      const list = await api.listProfiles();
      setProfiles(list);
      return list;
    } catch (e) {
      toastRef.current(errorText(e), "error");
      return null;
    }
  }, []);

  useEffect(() => {
    // A new profile started before the list arrived stays in the editor.
    void readList().then((list) => {
      if (list?.[0] && selectionRef.current === null) select(list[0]);
    });
  }, [readList, select]);

  useEffect(() => {
    if (selection === "new" && focusName.current) {
      focusName.current = false;
      nameRef.current?.focus();
    }
  }, [selection]);

  const startNew = () => {
    focusName.current = true;
    setSelection("new");
    setName("");
    setSender(emptySender());
    setOpened(draftOf("", emptySender()));
    nameRef.current?.focus();
  };

  const unsaved = selection !== null && draftOf(name, sender) !== opened;
  const { leave, dialog } = useLeaveGuard(unsaved && busy === null, "Discard the changes to this profile?", guard);

  const save = async () => {
    if (isBusy() || selection === null || !name.trim()) return;
    await run("saving", async () => {
      let saved: Profile;
      try {
        saved = await api.saveProfile({ id: selection === "new" ? null : selection, name, sender });
      } catch (e) {
        showToast(errorText(e), "error");
        return;
      }
      showToast("Profile saved");
      // The stored profile is opened even when the list cannot be read again, so that the next
      // Save updates it, and the list shows it as stored.
      const list = await readList();
      if (!list) setProfiles((l) => withStored(l, saved));
      select(list?.find((x) => x.id === saved.id) ?? saved);
    });
  };

  const remove = async () => {
    if (isBusy() || typeof selection !== "number") return;
    const id = selection;
    if (!window.confirm(`Delete the profile "${name}"? Flows using it switch to your first profile.`)) return;
    await run("deleting", async () => {
      try {
        await api.deleteProfile(id);
      } catch (e) {
        showToast(errorText(e), "error");
        return;
      }
      // When the list cannot be read again, the one shown goes on without the deleted profile.
      const list = (await readList()) ?? profiles.filter((x) => x.id !== id);
      setProfiles(list);
      if (list[0]) select(list[0]);
    });
  };

  const locked = busy !== null;
  const canDelete = typeof selection === "number" && profiles.length > 1;

  return (
    <div className="flex min-h-0 min-w-0 flex-1">
      <div className="flex w-60 shrink-0 flex-col border-r border-border">
        <nav aria-label="Profiles" className="flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto p-3">
          {profiles.map((p) => (
            <button
              key={p.id}
              type="button"
              disabled={locked}
              onClick={() => leave(() => select(p))}
              className={clsx(
                "flex w-full items-center gap-2.5 rounded-lg px-2.5 py-2 text-left text-sm disabled:cursor-not-allowed disabled:opacity-50",
                selection === p.id ? "bg-accent-soft font-medium text-accent" : "enabled:hover:bg-surface-2",
              )}
            >
              <ProfileAvatar name={p.name} />
              <span className="min-w-0">
                <span className="block truncate">{p.name}</span>
                {p.sender.name && <span className="block truncate text-xs font-normal text-muted">{p.sender.name}</span>}
              </span>
            </button>
          ))}
          {selection === "new" && (
            <div className="flex w-full items-center gap-2.5 rounded-lg bg-accent-soft px-2.5 py-2 text-sm font-medium text-accent">
              <ProfileAvatar name={name || "?"} />
              <span className="truncate">{name || "New profile"}</span>
            </div>
          )}
        </nav>
        <div className="border-t border-border p-3">
          <Button size="sm" className="w-full" disabled={locked} onClick={() => leave(startNew)}>
            <Plus size={14} />
            New profile
          </Button>
        </div>
      </div>

      {selection !== null && (
        <div className="min-w-0 flex-1 overflow-y-auto p-6">
          <div className="flex max-w-[576px] flex-col gap-5">
            <div>
              <h3 className="text-base font-semibold">{selection === "new" ? "New profile" : name}</h3>
              <p className="text-[13px] text-muted">
                Who a flow's messages come from. Use one per business or brand you reach out for. These details fill the
                form's name, email and phone fields and the <span className="font-mono">{"{my_…}"}</span> variables.
              </p>
            </div>
            <div>
              <label className="mb-1.5 block text-[13px] font-medium" htmlFor="profile-name">
                Profile name
              </label>
              <TextInput
                id="profile-name"
                ref={nameRef}
                placeholder="e.g. Acme Signs, or Freelance"
                readOnly={locked}
                value={name}
                onChange={(e) => setName(e.target.value)}
              />
            </div>
            <Card className="grid grid-cols-2 gap-4 p-4">
              {profileFields.map((f) => (
                <div key={f.key} className={clsx(f.wide && "col-span-2")}>
                  <label className="mb-1 flex items-center justify-between text-xs font-medium" htmlFor={`sender-${f.key}`}>
                    {f.label}
                    <span className="font-mono text-[11px] font-normal text-muted">{f.variable}</span>
                  </label>
                  <TextInput
                    id={`sender-${f.key}`}
                    placeholder={f.placeholder}
                    readOnly={locked}
                    value={sender[f.key]}
                    onChange={(e) => setSender((s) => ({ ...s, [f.key]: e.target.value }))}
                  />
                </div>
              ))}
            </Card>
            <div className="flex gap-2">
              <Button variant="primary" disabled={locked || !name.trim()} onClick={() => void save()}>
                {busy === "saving" ? "Saving…" : "Save profile"}
              </Button>
              {canDelete && (
                <Button variant="ghost" disabled={locked} onClick={() => void remove()}>
                  <Trash2 size={15} />
                  {busy === "deleting" ? "Deleting…" : "Delete"}
                </Button>
              )}
            </div>
          </div>
        </div>
      )}
      {dialog}
    </div>
  );
}
