/** Lead statuses in display order. */
export const leadStatuses = ["new", "contacted", "won", "ignored"] as const;
export type LeadStatus = (typeof leadStatuses)[number];

export const statusLabel = (s: string): string => (s ? s[0].toUpperCase() + s.slice(1) : s);

export interface FlowKind {
  kind: "contact_form" | "email" | "whatsapp";
  label: string;
  available: boolean;
  detail: string;
}

/** Outreach flow types offered when a flow is created, in this order. */
export const flowKinds: readonly FlowKind[] = [
  {
    kind: "contact_form",
    label: "Contact form",
    available: true,
    detail: "Opens each lead's contact page and fills in the form. You review and press Submit.",
  },
  { kind: "email", label: "Email", available: false, detail: "Send from your own mailbox. Coming soon." },
  {
    kind: "whatsapp",
    label: "WhatsApp",
    available: false,
    detail: "Message leads that list a WhatsApp number. Coming soon.",
  },
];
