import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    globals: false,
    setupFiles: ["./test/setup.ts"],
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "dist/**", "journeys/**"],
    // The suite runs beside the browser tests under CTest; on a loaded machine a component test
    // that renders a whole screen can take longer than the default 5 s without being stuck.
    testTimeout: 30_000,
  },
});
