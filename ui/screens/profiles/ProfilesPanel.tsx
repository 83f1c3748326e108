import clsx from "clsx";
import { Plus, Trash2, User } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Button, Card, TextInput, useToast } from "../../blocks";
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

export function ProfilesPanel() {
  const showToast = useToast();
  const [profiles, setProfiles] = useState<Profile[]>([]);
  const [selection, setSelection] = useState<number | "new" | null>(null);
  const [name, setName] = useState("");
  const [sender, setSender] = useState<SenderProfile>(emptySender);
  const nameRef = useRef<HTMLInputElement>(null);
  const focusName = useRef(false);
  const busy = useRef(false);

  // Which profile the editor holds, counted up each time the user opens one or starts a new
  // one: a reply may move the editor only while the user is still where the request was made.
  const opened = useRef(0);
  const selectionRef = useRef(selection);
  selectionRef.current = selection;

  const select = useCallback((p: Profile) => {
    opened.current++;
    setSelection(p.id);
    setName(p.name);
    setSender({ ...p.sender });
  }, []);

  /** Reads the list; the editor then shows profile `id` (or the first) unless the user has
   * opened something else since `asked`, or is on nothing. Throws on failure so that a save
   * can report it and keep the edits. */
  const load = useCallback(
    async (id?: number, asked = opened.current) => {
      const list = await api.listProfiles();
      setProfiles(list);
      if (asked !== opened.current && selectionRef.current !== null) return;
      const p = list.find((x) => x.id === id) ?? list[0];
      if (p) select(p);
    },
    [select],
  );

  const toastRef = useRef(showToast);
  toastRef.current = showToast;
  useEffect(() => {
    load().catch((e) => toastRef.current(errorText(e), "error"));
  }, [load]);

  useEffect(() => {
    if (selection === "new" && focusName.current) {
      focusName.current = false;
      nameRef.current?.focus();
    }
  }, [selection]);

  const startNew = () => {
    opened.current++;
    focusName.current = true;
    setSelection("new");
    setName("");
    setSender(emptySender());
    nameRef.current?.focus();
  };

  const save = async () => {
    if (busy.current || selection === null || !name.trim()) return;
    busy.current = true;
    const asked = opened.current;
    try {
      const saved = await api.saveProfile({ id: selection === "new" ? null : selection, name, sender });
      showToast("Profile saved");
      await load(saved.id, asked);
    } catch (e) {
      showToast(errorText(e), "error");
    } finally {
      busy.current = false;
    }
  };

  const remove = async () => {
    if (busy.current || typeof selection !== "number") return;
    if (!window.confirm(`Delete the profile "${name}"? Flows using it switch to your first profile.`)) return;
    busy.current = true;
    const asked = opened.current;
    try {
      await api.deleteProfile(selection);
      await load(undefined, asked);
    } catch (e) {
      showToast(errorText(e), "error");
    } finally {
      busy.current = false;
    }
  };

  const canDelete = typeof selection === "number" && profiles.length > 1;

  return (
    <div className="flex min-h-0 min-w-0 flex-1">
      <div className="flex w-60 shrink-0 flex-col border-r border-border">
        <nav aria-label="Profiles" className="flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto p-3">
          {profiles.map((p) => (
            <button
              key={p.id}
              type="button"
              onClick={() => select(p)}
              className={clsx(
                "flex w-full items-center gap-2.5 rounded-lg px-2.5 py-2 text-left text-sm",
                selection === p.id ? "bg-accent-soft font-medium text-accent" : "hover:bg-surface-2",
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
          <Button size="sm" className="w-full" onClick={startNew}>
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
                    value={sender[f.key]}
                    onChange={(e) => setSender((s) => ({ ...s, [f.key]: e.target.value }))}
                  />
                </div>
              ))}
            </Card>
            <div className="flex gap-2">
              <Button variant="primary" disabled={!name.trim()} onClick={() => void save()}>
                Save profile
              </Button>
              {canDelete && (
                <Button variant="ghost" onClick={() => void remove()}>
                  <Trash2 size={15} />
                  Delete
                </Button>
              )}
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
