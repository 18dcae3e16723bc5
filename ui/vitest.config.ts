import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "jsdom",
    silent: "passed-only",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    setupFiles: ["test-support/setup.ts"],
    exclude: ["node_modules/**", "dist/**", "tests/browser/**"],
  },
});
