// typescript-eslint's recommended rules, the page's baseline, and a promise nobody awaits or
// handles as an error: in the engine such a promise is a failure that goes unlogged, or work
// that may still run after what was meant to follow it. Formatting is Prettier's and types are
// tsc's; imports are checked by the dependency cruiser and test habits by scripts/testHabits.mjs.
// The wire records come from src/protocol/generated only, as in the page (the rule is the page's,
// ui/lint/wireRecordCopies.mjs, and says what counts as a copy).
import path from "node:path";
import tseslint from "typescript-eslint";
import { wireRecordsPlugin } from "../ui/lint/wireRecordCopies.mjs";

export default tseslint.config(
  { ignores: ["node_modules/**", "dist/**"] },
  { linterOptions: { reportUnusedDisableDirectives: "error" } },
  ...tseslint.configs.recommended,
  {
    rules: {
      // As tsc's own check: a name starting with "_" is left unused on purpose, and so is a
      // property taken out of an object to keep the rest.
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true },
      ],
      // The MCP SDK, the openai client and node's HTTP modules are required where they are first
      // needed: the bundle keeps them in the same file, and a synchronous require lets a first
      // connection start as it would with them loaded.
      "@typescript-eslint/no-require-imports": [
        "error",
        { allow: ["^\\./sdkParts$", "^\\./openaiParts$", "^node:(http|https|zlib)$"] },
      ],
    },
  },
  // A CommonJS file (a module preloaded with --require) has only require to import with.
  { files: ["**/*.cjs"], rules: { "@typescript-eslint/no-require-imports": "off" } },
  {
    files: ["src/**/*.ts", "test/**/*.mjs"],
    languageOptions: {
      parserOptions: { project: "./tsconfig.eslint.json", tsconfigRootDir: import.meta.dirname },
    },
    rules: {
      "@typescript-eslint/no-floating-promises": [
        "error",
        // node:test awaits and reports what test() and describe() hand back itself.
        {
          allowForKnownSafeCalls: [
            { from: "package", package: "node:test", name: ["test", "describe", "it", "suite"] },
          ],
        },
      ],
    },
  },
  {
    files: ["src/**/*.ts"],
    ignores: ["src/protocol/generated/**"],
    plugins: { wire: wireRecordsPlugin(path.join(import.meta.dirname, "src/protocol/generated")) },
    rules: { "wire/no-wire-record-copies": "error" },
  },
);
