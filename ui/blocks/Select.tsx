import clsx from "clsx";
import type { SelectHTMLAttributes } from "react";

export function Select({ className, ...rest }: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <select
      {...rest}
      className={clsx(
        "h-8 rounded-lg border border-border bg-surface px-2 text-[13px] text-fg outline-none focus:border-accent",
        className,
      )}
    />
  );
}
