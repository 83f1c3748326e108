import clsx from "clsx";
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";

export type ToastTone = "info" | "error";
export type ShowToast = (text: string, tone?: ToastTone) => void;

interface ToastEntry {
  id: number;
  text: string;
  tone: ToastTone;
}

export const INFO_TOAST_MS = 3500;
export const ERROR_TOAST_MS = 7000;

const ToastContext = createContext<ShowToast>(() => undefined);

/** The enclosing provider's showToast; outside a provider it does nothing. */
export function useToast(): ShowToast {
  return useContext(ToastContext);
}

export function ToastProvider({ children }: { children?: ReactNode }) {
  const [toasts, setToasts] = useState<ToastEntry[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const all = timers.current;
    return () => {
      for (const t of all) clearTimeout(t);
      all.clear();
    };
  }, []);

  const showToast = useCallback<ShowToast>((text, tone = "info") => {
    const id = Date.now() + Math.random();
    setToasts((list) => [...list, { id, text, tone }]);
    const timer = setTimeout(
      () => {
        timers.current.delete(timer);
        setToasts((list) => list.filter((t) => t.id !== id));
      },
      tone === "error" ? ERROR_TOAST_MS : INFO_TOAST_MS,
    );
    timers.current.add(timer);
  }, []);

  return (
    <ToastContext.Provider value={showToast}>
      {children}
      <div className="pointer-events-none fixed right-4 bottom-4 z-60 flex w-96 flex-col gap-2">
        {toasts.map((t) => (
          <div
            key={t.id}
            role={t.tone === "error" ? "alert" : "status"}
            className={clsx(
              "pointer-events-auto animate-slide-in rounded-xl border bg-surface px-4 py-3 text-sm shadow-lg",
              t.tone === "error" ? "border-bad/30 text-bad" : "border-border text-fg",
            )}
          >
            {t.text}
          </div>
        ))}
      </div>
    </ToastContext.Provider>
  );
}
