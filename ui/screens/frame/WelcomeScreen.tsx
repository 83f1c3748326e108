import { Plus } from "lucide-react";
import { useState } from "react";
import logoUrl from "../../assets/logo.png";
import { Button, Card, TextInput } from "../../blocks";
import type { BrowserStatus } from "../../bridge/types";
import { BrowserCard } from "../settings/BrowserCard";

export interface WelcomeScreenProps {
  browser: BrowserStatus | null;
  onBrowser: (b: BrowserStatus) => void;
  onCreate: (name: string) => Promise<void>;
}

const stepTitle = "text-xs font-medium tracking-wide text-muted uppercase";

export function WelcomeScreen({ browser, onBrowser, onCreate }: WelcomeScreenProps) {
  const [name, setName] = useState("");
  const trimmed = name.trim();
  return (
    <div className="flex h-full items-center justify-center overflow-y-auto p-10">
      <div className="flex w-full max-w-md flex-col gap-6">
        <div className="flex flex-col items-center text-center">
          <img src={logoUrl} alt="Corvantis" draggable={false} className="h-16 w-16 drop-shadow-logo" />
          <h1 className="mt-5 text-2xl font-semibold tracking-tight">Welcome to Corvantis</h1>
          <p className="text-sm text-muted">
            Find every business of a type in an area, with phone numbers, websites and ratings, ready to filter and
            export.
          </p>
        </div>
        <Card className="flex flex-col gap-4 p-5">
          <div className="flex flex-col gap-2">
            <div className={stepTitle}>Step 1 · Browser</div>
            <BrowserCard browser={browser} onBrowser={onBrowser} />
          </div>
          <form
            className="flex flex-col gap-2"
            onSubmit={(e) => {
              e.preventDefault();
              if (trimmed) void onCreate(trimmed);
            }}
          >
            <div className={stepTitle}>Step 2 · Create a project</div>
            <p className="text-[13px] text-muted">
              A project holds the leads for one campaign, e.g. “Dentists, Cape Town”.
            </p>
            <div className="flex gap-2">
              <TextInput placeholder="Project name" value={name} onChange={(e) => setName(e.target.value)} />
              <Button variant="primary" type="submit" disabled={!trimmed}>
                <Plus size={16} />
                Create
              </Button>
            </div>
          </form>
        </Card>
      </div>
    </div>
  );
}
