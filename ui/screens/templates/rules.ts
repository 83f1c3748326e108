import type { CustomAnswer, FormAnswers, TemplateInput, TemplatePreview } from "../../bridge/types";

export type AnswerKey = "name" | "email" | "phone" | "company" | "website";

/** The form's standard fields, in the editor's order. */
export const answerFields: readonly { key: AnswerKey; label: string }[] = [
  { key: "name", label: "Name" },
  { key: "email", label: "Email" },
  { key: "phone", label: "Phone" },
  { key: "company", label: "Company" },
  { key: "website", label: "Website" },
];

export const defaultFormAnswers = (): FormAnswers => ({
  name: "{my_name}",
  email: "{my_email}",
  phone: "{my_phone}",
  company: "{my_company}",
  website: "{my_website}",
  custom: [
    {
      field: "how did you hear, where did you hear, how did you find, referred by, referral source",
      answer: "Google",
    },
    {
      field: "topic, reason for, enquiry type, inquiry type, type of enquiry, type of inquiry, nature of",
      answer: "General Enquiry|General Inquiry|General|Other",
    },
  ],
});

export const NEW_TEMPLATE_NAME = "New template";
export const newTemplateBody = ["Hi {contact_first_name|there},", "", "", "", "{my_name}", "{my_company}"].join("\n");

/** A line that lets the reader say no; "." never crosses a line break in a JS pattern. */
export const optOutPattern = /not (relevant|interested|for you)|won'?t contact|leave it there|unsubscribe|opt.?out|let me know|reply/i;

export const needsOptOutTip = (message: string): boolean => message !== "" && !optOutPattern.test(message);

/** The names that rendered empty, the subject's first, each once. */
export function missingNames(p: TemplatePreview | null): string[] {
  if (!p) return [];
  const out: string[] = [];
  for (const n of [...p.subject.missing, ...p.body.missing]) if (!out.includes(n)) out.push(n);
  return out;
}

export const missingWarning = (names: readonly string[]): string =>
  `Empty for this lead: ${names.map((n) => `{${n}}`).join(", ")}. Add a fallback, or fill in the profile's details under Profiles.`;

/** The preview's rows for the editor's other questions: the first word as label, options joined by " or ". */
export function previewCustomAnswers(editor: readonly CustomAnswer[], preview: FormAnswers | null): { label: string; value: string }[] {
  return editor
    .filter((c) => c.field.trim() !== "")
    .map((c) => {
      const row = preview?.custom.find((p) => p.field === c.field);
      return { label: c.field.split(",")[0].trim(), value: row ? row.answer.split("|").join(" or ") : "" };
    });
}

/** What "Save template" sends: the answers as typed, only the complete other questions. */
export function savePayload(
  id: number | null,
  name: string,
  subject: string,
  body: string,
  form: FormAnswers,
): TemplateInput {
  return {
    id,
    channel: "contact_form",
    name,
    subject,
    body,
    form: { ...form, custom: form.custom.filter((c) => c.field.trim() !== "" && c.answer.trim() !== "") },
  };
}

/** The text with `insert` in place of the selection (the end when there is none), and the caret after it. */
export function insertAt(
  text: string,
  insert: string,
  start: number | null | undefined,
  end: number | null | undefined,
): { text: string; caret: number } {
  const s = start ?? text.length;
  const e = end ?? s;
  return { text: text.slice(0, s) + insert + text.slice(e), caret: s + insert.length };
}
