import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "jsdom",
    // The limit is there to end a hung test, not to time one. A test that imports a module after
    // setting up its mocks compiles that module's graph inside its own time, which on a loaded
    // two-core machine can take longer than the default 5 s.
    testTimeout: 30_000,
    silent: "passed-only",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    setupFiles: ["test-support/setup.ts"],
    exclude: ["node_modules/**", "dist/**", "tests/browser/**"],
  },
});
