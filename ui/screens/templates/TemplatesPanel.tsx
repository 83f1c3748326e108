import clsx from "clsx";
import { FileText, Plus, Trash2, TriangleAlert, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { Button, Card, Select, TextInput, useEditorWrite, useLeaveGuard, useToast, withStored, type LeaveGuard } from "../../blocks";
import { api, errorText } from "../../bridge";
import type { CustomAnswer, FormAnswers, Profile, Template, TemplatePreview, TemplateVariable } from "../../bridge/types";
import {
  answerFields,
  defaultFormAnswers,
  insertAt,
  missingNames,
  missingWarning,
  needsOptOutTip,
  NEW_TEMPLATE_NAME,
  newTemplateBody,
  previewCustomAnswers,
  savePayload,
  type AnswerKey,
} from "./rules";

export const PREVIEW_DELAY_MS = 250;

/** A field that variables can be inserted into: its element and the update typing makes. */
type Target = { el: HTMLInputElement | HTMLTextAreaElement; set: (text: string) => void };

const caption = "text-xs font-medium tracking-wide text-muted uppercase";
const fieldLabel = "mb-1.5 block text-[13px] font-medium";

function AnswerRow({ label, value }: { label: string; value: string }) {
  return (
    <>
      <span className="truncate text-muted" title={label}>
        {label}
      </span>
      {value ? (
        <span className="truncate select-text" title={value}>
          {value}
        </span>
      ) : (
        <span className="text-muted italic">left for you</span>
      )}
    </>
  );
}

/** The editor's texts in one comparable form: what tells an unsaved change from what was opened. */
const draftOf = (name: string, subject: string, body: string, form: FormAnswers) => JSON.stringify([name, subject, body, form]);

export interface TemplatesPanelProps {
  projectId: number;
  /** Set to ask before unsaved changes are left, for the tabs around the panel. */
  guard?: RefObject<LeaveGuard | null>;
}

export function TemplatesPanel({ projectId, guard }: TemplatesPanelProps) {
  const showToast = useToast();
  const [templates, setTemplates] = useState<Template[]>([]);
  const [variables, setVariables] = useState<TemplateVariable[]>([]);
  const [profiles, setProfiles] = useState<Profile[]>([]);
  const [selection, setSelection] = useState<number | "new" | null>(null);
  const [name, setName] = useState("");
  const [subject, setSubject] = useState("");
  const [body, setBody] = useState("");
  const [form, setForm] = useState<FormAnswers>(defaultFormAnswers);
  const [previewProfile, setPreviewProfile] = useState<number | null>(null);
  const [preview, setPreview] = useState<TemplatePreview | null>(null);
  const [previewError, setPreviewError] = useState<string | null>(null);
  // Counted up when the preview is cleared, so that a new one is asked for even when the texts
  // opened equal those before.
  const [previewRound, setPreviewRound] = useState(0);
  // The texts as the item was opened: the editor holds unsaved changes while they differ.
  const [opened, setOpened] = useState(() => draftOf("", "", "", defaultFormAnswers()));
  // A save or a delete under way (see useEditorWrite).
  const { busy, isBusy, run } = useEditorWrite();
  const target = useRef<Target | null>(null);
  const messageRef = useRef<HTMLTextAreaElement>(null);
  const toastRef = useRef(showToast);
  toastRef.current = showToast;
  const selectionRef = useRef(selection);
  selectionRef.current = selection;

  // Replies to older texts may arrive late; only the newest request's reply is shown.
  const previewSeq = useRef(0);
  const clearPreview = useCallback(() => {
    previewSeq.current++;
    setPreview(null);
    setPreviewError(null);
    setPreviewRound((n) => n + 1);
  }, []);

  /** Opens `t` in the editor; the preview of another item goes with that item (a template just
   * stored from the editor is the same item: `sameItem`). */
  const edit = useCallback(
    (t: Template, sameItem = false) => {
      if (!sameItem && selectionRef.current !== t.id) clearPreview();
      setSelection(t.id);
      setName(t.name);
      setSubject(t.subject);
      setBody(t.body);
      setForm(structuredClone(t.form));
      setOpened(draftOf(t.name, t.subject, t.body, t.form));
      target.current = null;
    },
    [clearPreview],
  );

  /** Reads the list and shows it; null when the read failed (said in a toast). */
  const readList = useCallback(async (): Promise<Template[] | null> => {
    try {
      const list = await api.listTemplates("contact_form");
      setTemplates(list);
      return list;
    } catch (e) {
      toastRef.current(errorText(e), "error");
      return null;
    }
  }, []);

  useEffect(() => {
    api.templateVariables().then(setVariables, () => undefined);
    api.listProfiles().then(setProfiles, () => undefined);
    // A new template started before the list arrived stays in the editor.
    void readList().then((list) => {
      if (list?.[0] && selectionRef.current === null) edit(list[0]);
    });
  }, [readList, edit]);

  const formKey = JSON.stringify(form);
  useEffect(() => {
    const t = setTimeout(() => {
      const seq = ++previewSeq.current;
      api.previewTemplate(subject, body, projectId, null, JSON.parse(formKey) as FormAnswers, previewProfile).then(
        (p) => {
          if (seq !== previewSeq.current) return;
          setPreview(p);
          setPreviewError(null);
        },
        (e) => {
          if (seq !== previewSeq.current) return;
          setPreview(null);
          setPreviewError(errorText(e));
        },
      );
    }, PREVIEW_DELAY_MS);
    return () => clearTimeout(t);
  }, [subject, body, formKey, projectId, previewProfile, previewRound]);

  const startNew = () => {
    clearPreview();
    const form = defaultFormAnswers();
    setSelection("new");
    setName(NEW_TEMPLATE_NAME);
    setSubject("");
    setBody(newTemplateBody);
    setForm(form);
    setOpened(draftOf(NEW_TEMPLATE_NAME, "", newTemplateBody, form));
    target.current = null;
  };

  const unsaved = selection !== null && draftOf(name, subject, body, form) !== opened;
  const { leave, dialog } = useLeaveGuard(unsaved && busy === null, "Discard the changes to this template?", guard);

  const save = async () => {
    if (isBusy() || selection === null) return;
    await run("saving", async () => {
      let saved: Template;
      try {
        saved = await api.saveTemplate(savePayload(selection === "new" ? null : selection, name, subject, body, form));
      } catch (e) {
        showToast(errorText(e), "error");
        return;
      }
      showToast("Template saved");
      // The stored template is opened even when the list cannot be read again, so that the next
      // Save updates it, and the list shows it as stored.
      const list = await readList();
      if (!list) setTemplates((l) => withStored(l, saved));
      edit(list?.find((x) => x.id === saved.id) ?? saved, true);
    });
  };

  const remove = async () => {
    if (isBusy() || typeof selection !== "number") return;
    const id = selection;
    if (!window.confirm(`Delete the template "${name}"?`)) return;
    await run("deleting", async () => {
      try {
        await api.deleteTemplate(id);
      } catch (e) {
        showToast(errorText(e), "error");
        return;
      }
      // When the list cannot be read again, the one shown goes on without the deleted template.
      const list = (await readList()) ?? templates.filter((x) => x.id !== id);
      setTemplates(list);
      if (list[0]) edit(list[0]);
      else setSelection(null);
    });
  };

  const locked = busy !== null;

  const setAnswer = (key: AnswerKey, v: string) => setForm((f) => ({ ...f, [key]: v }));
  const setCustom = (i: number, part: keyof CustomAnswer, v: string) =>
    setForm((f) => ({ ...f, custom: f.custom.map((c, j) => (j === i ? { ...c, [part]: v } : c)) }));

  // Focusing one of these makes it the field a chip inserts into.
  const targetOf = (set: (text: string) => void) => ({
    onFocus: (e: React.FocusEvent<HTMLInputElement | HTMLTextAreaElement>) => {
      target.current = { el: e.currentTarget, set };
    },
  });

  const insertVariable = (v: string) => {
    const t = target.current ?? (messageRef.current ? { el: messageRef.current, set: setBody } : null);
    if (!t) return;
    const { text, caret } = insertAt(t.el.value, `{${v}}`, t.el.selectionStart, t.el.selectionEnd);
    t.set(text);
    requestAnimationFrame(() => {
      t.el.focus();
      t.el.setSelectionRange(caret, caret);
    });
  };

  const missing = missingNames(preview);
  const shownProfile = previewProfile ?? profiles[0]?.id ?? "";

  let listEntries: ReactNode = templates.map((t) => (
    <button
      key={t.id}
      type="button"
      disabled={locked}
      onClick={() => leave(() => edit(t))}
      className={clsx(
        "flex w-full items-center gap-2 rounded-lg px-2.5 py-2 text-left text-sm disabled:cursor-not-allowed disabled:opacity-50",
        selection === t.id ? "bg-accent-soft font-medium text-accent" : "enabled:hover:bg-surface-2",
      )}
    >
      <FileText size={15} className="shrink-0 opacity-70" />
      <span className="truncate">{t.name}</span>
    </button>
  ));
  if (selection === "new")
    listEntries = (
      <>
        {listEntries}
        <div className="flex w-full items-center gap-2 rounded-lg bg-accent-soft px-2.5 py-2 text-sm font-medium text-accent">
          <FileText size={15} className="shrink-0 opacity-70" />
          <span className="truncate">{name || NEW_TEMPLATE_NAME}</span>
        </div>
      </>
    );

  return (
    <div className="flex min-h-0 min-w-0 flex-1">
      <div className="flex w-60 shrink-0 flex-col border-r border-border">
        <nav aria-label="Templates" className="flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto p-3">
          {listEntries}
        </nav>
        <div className="border-t border-border p-3">
          <Button size="sm" className="w-full" disabled={locked} onClick={() => leave(startNew)}>
            <Plus size={14} />
            New template
          </Button>
        </div>
      </div>

      {selection !== null && (
        <div className="grid min-w-0 flex-1 grid-cols-2 gap-6 overflow-y-auto p-6">
          <div className="flex min-w-0 flex-col gap-4">
            <div>
              <label className={fieldLabel} htmlFor="tpl-name">
                Name
              </label>
              <TextInput id="tpl-name" readOnly={locked} value={name} onChange={(e) => setName(e.target.value)} />
            </div>
            <div>
              <label className={fieldLabel} htmlFor="tpl-subject">
                Subject
              </label>
              <TextInput
                id="tpl-subject"
                placeholder="Used when the form has a subject field"
                readOnly={locked}
                value={subject}
                onChange={(e) => setSubject(e.target.value)}
                {...targetOf(setSubject)}
              />
            </div>
            <div>
              <label className={fieldLabel} htmlFor="tpl-message">
                Message
              </label>
              <textarea
                id="tpl-message"
                ref={messageRef}
                rows={14}
                readOnly={locked}
                value={body}
                onChange={(e) => setBody(e.target.value)}
                {...targetOf(setBody)}
                className="w-full resize-y rounded-lg border border-border bg-surface p-3 text-sm leading-relaxed outline-none focus:border-accent focus:ring-2 focus:ring-accent/20"
              />
            </div>
            <div>
              <div className={clsx(caption, "mb-2")}>Insert a variable</div>
              <div className="flex flex-wrap gap-1.5">
                {variables.map((v) => (
                  <button
                    key={v.name}
                    type="button"
                    disabled={locked}
                    title={v.description}
                    // Keeps the focus in the field being written, so its selection stays.
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => insertVariable(v.name)}
                    className="rounded-md border border-border bg-surface-2 px-2 py-0.5 font-mono text-xs enabled:hover:border-accent enabled:hover:text-accent disabled:opacity-50"
                  >
                    {`{${v.name}}`}
                  </button>
                ))}
              </div>
              <p className="mt-2 text-xs text-muted">
                Add a fallback with a bar: <span className="font-mono">{"{contact_first_name|there}"}</span> uses "there" when
                no contact name was found. Variables work in the form answers below too.
              </p>
            </div>
            <Card className="flex flex-col gap-4 p-4">
              <div>
                <div className="text-sm font-semibold">Form answers</div>
                <p className="text-xs text-muted">
                  What goes in the form's other fields. The subject and message come from above. Leave a box empty to leave
                  that field for you to fill.
                </p>
              </div>
              <div className="grid grid-cols-[90px_1fr] items-center gap-x-3 gap-y-2">
                {answerFields.map((a) => (
                  <label key={a.key} className="contents">
                    <span className="text-[13px]">{a.label}</span>
                    <TextInput
                      aria-label={a.label}
                      className="h-8 font-mono text-[13px]"
                      readOnly={locked}
                      value={form[a.key]}
                      onChange={(e) => setAnswer(a.key, e.target.value)}
                      {...targetOf((t) => setAnswer(a.key, t))}
                    />
                  </label>
                ))}
              </div>
              <div className="flex flex-col gap-2">
                <div className="text-[13px] font-medium">Other questions</div>
                {form.custom.map((c, i) => (
                  <div key={i} className="flex items-center gap-2" data-testid="custom-answer">
                    <TextInput
                      className="h-8 text-[13px]"
                      placeholder="If the field mentions… e.g. budget, timeline"
                      title={c.field}
                      readOnly={locked}
                      value={c.field}
                      onChange={(e) => setCustom(i, "field", e.target.value)}
                    />
                    <TextInput
                      className="h-8 text-[13px]"
                      placeholder="…answer"
                      title={c.answer}
                      readOnly={locked}
                      value={c.answer}
                      onChange={(e) => setCustom(i, "answer", e.target.value)}
                      {...targetOf((t) => setCustom(i, "answer", t))}
                    />
                    <button
                      type="button"
                      aria-label="Remove answer"
                      disabled={locked}
                      onClick={() => setForm((f) => ({ ...f, custom: f.custom.filter((_, j) => j !== i) }))}
                      className="shrink-0 rounded-md p-1.5 text-muted enabled:hover:bg-surface-2 enabled:hover:text-fg disabled:opacity-50"
                    >
                      <X size={15} />
                    </button>
                  </div>
                ))}
                <Button
                  size="sm"
                  variant="ghost"
                  className="self-start"
                  disabled={locked}
                  onClick={() => setForm((f) => ({ ...f, custom: [...f.custom, { field: "", answer: "" }] }))}
                >
                  <Plus size={14} />
                  Add answer
                </Button>
                <p className="text-xs text-muted">
                  Separate words with commas; a field whose label contains any of them gets the answer. For dropdowns and
                  choices, list options with a bar, e.g. <span className="font-mono">General Enquiry|Other</span>: the first
                  one the form offers is picked. Tick boxes are never ticked for you.
                </p>
              </div>
            </Card>
            <div className="flex gap-2">
              <Button variant="primary" disabled={locked} onClick={() => void save()}>
                {busy === "saving" ? "Saving…" : "Save template"}
              </Button>
              {typeof selection === "number" && (
                <Button variant="ghost" disabled={locked} onClick={() => void remove()}>
                  <Trash2 size={15} />
                  {busy === "deleting" ? "Deleting…" : "Delete"}
                </Button>
              )}
            </div>
          </div>

          <div className="flex min-w-0 flex-col gap-3">
            <div className="flex items-center gap-2">
              <div className={clsx(caption, "min-w-0 flex-1 truncate")} data-testid="preview-caption">
                {previewError !== null
                  ? "Preview"
                  : `Preview ${preview?.lead_name ? `for ${preview.lead_name}` : "(add leads to preview with a real one)"}`}
              </div>
              {profiles.length > 1 && (
                <div className="flex shrink-0 items-center gap-1.5">
                  <span className="text-xs text-muted">as</span>
                  <Select
                    aria-label="Preview as"
                    className="h-7 text-xs"
                    value={shownProfile}
                    onChange={(e) => setPreviewProfile(Number(e.target.value))}
                  >
                    {profiles.map((p) => (
                      <option key={p.id} value={p.id}>
                        {p.name}
                      </option>
                    ))}
                  </Select>
                </div>
              )}
            </div>
            <Card className="flex flex-col gap-3 p-5" data-testid="preview">
              {preview && preview.subject.text !== "" && <div className="text-sm font-semibold">{preview.subject.text}</div>}
              {preview && <div className="text-sm leading-relaxed whitespace-pre-wrap select-text">{preview.body.text}</div>}
              {previewError !== null && <div className="text-sm text-bad">The preview could not be made: {previewError}</div>}
            </Card>
            {missing.length > 0 && (
              <div className="flex items-start gap-2 rounded-lg bg-warn/10 px-3 py-2 text-[13px] text-warn">
                <TriangleAlert size={14} className="mt-0.5 shrink-0" />
                <span>{missingWarning(missing)}</span>
              </div>
            )}
            {needsOptOutTip(body) && (
              <div className="rounded-lg bg-surface-2 px-3 py-2 text-[13px] text-muted">
                Tip: end with a line like "If it's not relevant, just let me know and I won't contact you again." It's
                courteous and helps keep cold outreach lawful.
              </div>
            )}
            {preview?.form && (
              <Card className="p-4">
                <div className={clsx(caption, "mb-2")}>Form answers</div>
                <div className="grid grid-cols-[110px_1fr] gap-x-3 gap-y-1.5 text-[13px]">
                  {answerFields.map((a) => (
                    <AnswerRow key={a.key} label={a.label} value={preview.form![a.key]} />
                  ))}
                  {previewCustomAnswers(form.custom, preview.form).map((r, i) => (
                    <AnswerRow key={`c${i}`} label={r.label} value={r.value} />
                  ))}
                </div>
              </Card>
            )}
          </div>
        </div>
      )}
      {dialog}
    </div>
  );
}
