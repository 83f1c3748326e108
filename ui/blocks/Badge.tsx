import clsx from "clsx";
import type { ReactNode } from "react";

export type BadgeTone = "neutral" | "good" | "warn" | "bad" | "accent";

const tones: Record<string, string> = {
  neutral: "bg-surface-2 text-muted",
  good: "bg-good/12 text-good",
  warn: "bg-warn/12 text-warn",
  bad: "bg-bad/12 text-bad",
  accent: "bg-accent-soft text-accent",
};

export function Badge({ tone = "neutral", className, children }: { tone?: string; className?: string; children?: ReactNode }) {
  return (
    <span
      className={clsx(
        "inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-xs leading-4 font-medium",
        tones[tone],
        className,
      )}
    >
      {children}
    </span>
  );
}
