import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Test files that replace a module with vi.mock need a module registry of their own; every other
// file shares its worker's modules and page environment, which spares setting up jsdom and
// importing the interface again for each file (two thirds of the suite's time on two cores).
const ownModules = ["screens/project/LeadTable.test.tsx", "screens/project/ProjectView.test.tsx"];
const notTests = ["node_modules/**", "dist/**", "journeys/**"];

export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    globals: false,
    setupFiles: ["./test/setup.ts"],
    // The suite runs beside the browser tests under CTest; on a loaded machine a component test
    // that renders a whole screen can take longer than the default 5 s without being stuck.
    testTimeout: 30_000,
    projects: [
      { extends: true, test: { name: "own-modules", include: ownModules, exclude: notTests } },
      {
        extends: true,
        test: {
          name: "shared",
          include: ["**/*.test.{ts,tsx}"],
          exclude: [...notTests, ...ownModules],
          isolate: false,
        },
      },
    ],
  },
});
