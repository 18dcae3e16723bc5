// Only the rules that keep the page's layers honest; formatting is Prettier's and types are tsc's.
// HTTP goes through platform/fetch.ts and browser storage through platform/storage.ts, so that time limits,
// JSON reading and storage failures are handled in one place each.
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

const GLOBALS = [
  { name: "fetch", message: "Use httpRequest/requestJson/httpFetch from platform/fetch.ts." },
  { name: "localStorage", message: "Use readStorage/writeStorage/removeStorage from platform/storage.ts." },
];
const PROPERTIES = ["window", "globalThis", "self"].flatMap((object) =>
  GLOBALS.map(({ name, message }) => ({ object, property: name, message })),
);

export default tseslint.config(
  { ignores: ["node_modules/**", "dist/**", "tests/**", "test-support/**", "**/*.test.ts", "**/*.test.tsx"] },
  {
    files: ["**/*.ts", "**/*.tsx"],
    languageOptions: { parser: tseslint.parser },
    plugins: { "react-hooks": reactHooks },
    // Older disable comments name rules this configuration leaves off; the plugin is loaded so
    // that ESLint knows the hooks rule they name.
    linterOptions: { reportUnusedDisableDirectives: "off" },
    rules: {
      "no-restricted-globals": ["error", ...GLOBALS],
      "no-restricted-properties": ["error", ...PROPERTIES],
    },
  },
  {
    files: ["platform/fetch.ts"],
    rules: { "no-restricted-globals": ["error", GLOBALS[1]], "no-restricted-properties": "off" },
  },
  {
    files: ["platform/storage.ts"],
    rules: { "no-restricted-globals": ["error", GLOBALS[0]], "no-restricted-properties": "off" },
  },
);
