import type { ReactNode } from "react";
import { Card } from "../../blocks";

export interface SettingsSectionProps {
  title: string;
  description?: string;
  children?: ReactNode;
}

export function SettingsSection({ title, description, children }: SettingsSectionProps) {
  return (
    <Card className="flex flex-col gap-3 p-5">
      <div>
        <h2 className="text-sm font-semibold">{title}</h2>
        {description && <p className="mt-0.5 text-[13px] text-muted">{description}</p>}
      </div>
      {children}
    </Card>
  );
}
