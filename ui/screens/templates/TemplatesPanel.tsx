import clsx from "clsx";
import { FileText, Plus, Trash2, TriangleAlert, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Button, Card, Select, TextInput, useToast } from "../../blocks";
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

export function TemplatesPanel({ projectId }: { projectId: number }) {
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
  const target = useRef<Target | null>(null);
  const messageRef = useRef<HTMLTextAreaElement>(null);
  const busy = useRef(false);
  const toastRef = useRef(showToast);
  toastRef.current = showToast;

  // Which item the editor holds, counted up each time the user opens one or starts a new one:
  // a reply may move the editor only while the user is still where the request was made.
  const opened = useRef(0);
  const selectionRef = useRef(selection);
  selectionRef.current = selection;

  const edit = useCallback((t: Template) => {
    opened.current++;
    setSelection(t.id);
    setName(t.name);
    setSubject(t.subject);
    setBody(t.body);
    setForm(structuredClone(t.form));
    target.current = null;
  }, []);

  /** Reads the list; the editor then shows template `id` (or the first) unless the user has
   * opened something else since `asked`, or is on nothing. */
  const load = useCallback(
    async (id?: number, asked = opened.current) => {
      try {
        const list = await api.listTemplates("contact_form");
        setTemplates(list);
        if (asked !== opened.current && selectionRef.current !== null) return;
        const t = list.find((x) => x.id === id) ?? list[0];
        if (t) edit(t);
        else setSelection(null);
      } catch (e) {
        toastRef.current(errorText(e), "error");
      }
    },
    [edit],
  );

  useEffect(() => {
    api.templateVariables().then(setVariables, () => undefined);
    api.listProfiles().then(setProfiles, () => undefined);
    void load();
  }, [load]);

  // Replies to older texts may arrive late; only the newest request's reply is shown.
  const previewSeq = useRef(0);
  const formKey = JSON.stringify(form);
  useEffect(() => {
    const t = setTimeout(() => {
      const seq = ++previewSeq.current;
      api.previewTemplate(subject, body, projectId, null, JSON.parse(formKey) as FormAnswers, previewProfile).then(
        (p) => seq === previewSeq.current && setPreview(p),
        () => undefined,
      );
    }, PREVIEW_DELAY_MS);
    return () => clearTimeout(t);
  }, [subject, body, formKey, projectId, previewProfile]);

  const startNew = () => {
    opened.current++;
    setSelection("new");
    setName(NEW_TEMPLATE_NAME);
    setSubject("");
    setBody(newTemplateBody);
    setForm(defaultFormAnswers());
    target.current = null;
  };

  const save = async () => {
    if (busy.current || selection === null) return;
    busy.current = true;
    const asked = opened.current;
    try {
      const saved = await api.saveTemplate(savePayload(selection === "new" ? null : selection, name, subject, body, form));
      showToast("Template saved");
      await load(saved.id, asked);
    } catch (e) {
      showToast(errorText(e), "error");
    } finally {
      busy.current = false;
    }
  };

  const remove = async () => {
    if (busy.current || typeof selection !== "number") return;
    if (!window.confirm(`Delete the template "${name}"?`)) return;
    busy.current = true;
    const asked = opened.current;
    try {
      await api.deleteTemplate(selection);
      await load(undefined, asked);
    } catch (e) {
      showToast(errorText(e), "error");
    } finally {
      busy.current = false;
    }
  };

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
      onClick={() => edit(t)}
      className={clsx(
        "flex w-full items-center gap-2 rounded-lg px-2.5 py-2 text-left text-sm",
        selection === t.id ? "bg-accent-soft font-medium text-accent" : "hover:bg-surface-2",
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
          <Button size="sm" className="w-full" onClick={startNew}>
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
              <TextInput id="tpl-name" value={name} onChange={(e) => setName(e.target.value)} />
            </div>
            <div>
              <label className={fieldLabel} htmlFor="tpl-subject">
                Subject
              </label>
              <TextInput
                id="tpl-subject"
                placeholder="Used when the form has a subject field"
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
                    title={v.description}
                    // Keeps the focus in the field being written, so its selection stays.
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => insertVariable(v.name)}
                    className="rounded-md border border-border bg-surface-2 px-2 py-0.5 font-mono text-xs hover:border-accent hover:text-accent"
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
                      value={c.field}
                      onChange={(e) => setCustom(i, "field", e.target.value)}
                    />
                    <TextInput
                      className="h-8 text-[13px]"
                      placeholder="…answer"
                      title={c.answer}
                      value={c.answer}
                      onChange={(e) => setCustom(i, "answer", e.target.value)}
                      {...targetOf((t) => setCustom(i, "answer", t))}
                    />
                    <button
                      type="button"
                      aria-label="Remove answer"
                      onClick={() => setForm((f) => ({ ...f, custom: f.custom.filter((_, j) => j !== i) }))}
                      className="shrink-0 rounded-md p-1.5 text-muted hover:bg-surface-2 hover:text-fg"
                    >
                      <X size={15} />
                    </button>
                  </div>
                ))}
                <Button
                  size="sm"
                  variant="ghost"
                  className="self-start"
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
              <Button variant="primary" onClick={() => void save()}>
                Save template
              </Button>
              {typeof selection === "number" && (
                <Button variant="ghost" onClick={() => void remove()}>
                  <Trash2 size={15} />
                  Delete
                </Button>
              )}
            </div>
          </div>

          <div className="flex min-w-0 flex-col gap-3">
            <div className="flex items-center gap-2">
              <div className={clsx(caption, "min-w-0 flex-1 truncate")} data-testid="preview-caption">
                Preview {preview?.lead_name ? `for ${preview.lead_name}` : "(add leads to preview with a real one)"}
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
    </div>
  );
}
