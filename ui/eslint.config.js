// Only the rules that keep the page's layers honest, its hooks sound and its promises handled;
// formatting is Prettier's and types are tsc's. HTTP goes through platform/fetch.ts and browser storage through
// platform/storage.ts, so that time limits, JSON reading and storage failures are handled in one
// place each; questions and notices go through the app's own dialogs, never the browser's boxes.
import path from "node:path";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";
import { wireRecordsPlugin } from "./lint/wireRecordCopies.mjs";

const STORAGE_MESSAGE = "Use readStorage/writeStorage/removeStorage from platform/storage.ts.";
// WebKit titles the browser's own boxes with the page's address, and they block the page.
const DIALOG_MESSAGE =
  "Ask or tell in the app's own dialog: ConfirmDialog from views/dialogs, or askInApp/tellInApp from stores/appDialogs.ts.";
const GLOBALS = [
  { name: "fetch", message: "Use httpRequest/requestJson/httpFetch from platform/fetch.ts." },
  { name: "localStorage", message: STORAGE_MESSAGE },
  { name: "sessionStorage", message: STORAGE_MESSAGE },
  { name: "XMLHttpRequest", message: "Use httpRequest/requestJson/httpFetch from platform/fetch.ts." },
  ...["alert", "confirm", "prompt"].map((name) => ({ name, message: DIALOG_MESSAGE })),
];
const HOLDERS = ["window", "globalThis", "self"];
const propertiesOf = (globals) =>
  HOLDERS.flatMap((object) => globals.map(({ name, message }) => ({ object, property: name, message })));

// `window["fetch"]` and the like slip past no-restricted-properties, which reads only dotted names.
const computedOf = (globals) =>
  globals.map(({ name, message }) => ({
    selector: `MemberExpression[computed=true][property.type='Literal'][property.value='${name}']`,
    message,
  }));

const rulesFor = (globals) => ({
  "no-restricted-globals": ["error", ...globals],
  "no-restricted-properties": ["error", ...propertiesOf(globals)],
  "no-restricted-syntax": ["error", ...computedOf(globals)],
});
const except = (name) => GLOBALS.filter((g) => g.name !== name);
const exceptStorage = GLOBALS.filter((g) => g.name !== "localStorage" && g.name !== "sessionStorage");

// A focused or skipped test quietly shrinks the run; a skip needs its reason in a comment
// beside an eslint-disable line.
const FOCUS = ["it", "describe", "test"].flatMap((object) =>
  ["only", "skip"].map((property) => ({
    object,
    property,
    message: `${object}.${property} leaves tests out of the run.`,
  })),
);

// The hooks plugin's whole recommended set, each rule an error: a warning would not fail the run.
const HOOK_RULES = Object.fromEntries(Object.keys(reactHooks.configs.recommended.rules).map((rule) => [rule, "error"]));

export default tseslint.config(
  { ignores: ["node_modules/**", "dist/**"] },
  {
    files: ["**/*.ts", "**/*.tsx", "**/*.mjs"],
    languageOptions: { parser: tseslint.parser },
    plugins: { "react-hooks": reactHooks },
    linterOptions: { reportUnusedDisableDirectives: "error" },
  },
  // A promise nobody awaits or catches loses its failure silently. The rule needs the types, so it
  // reads the TypeScript sources through the project that type-checks tests as well.
  {
    files: ["{platform,transport,stores,sync,views,app,test-support}/**/*.{ts,tsx}", "*.ts"],
    languageOptions: { parserOptions: { project: "./tsconfig.test.json", tsconfigRootDir: import.meta.dirname } },
    plugins: { "@typescript-eslint": tseslint.plugin },
    rules: { "@typescript-eslint/no-floating-promises": "error" },
  },
  {
    files: ["platform/**", "transport/**", "stores/**", "sync/**", "views/**", "app/**"],
    ignores: ["**/*.test.ts", "**/*.test.tsx"],
    rules: {
      ...rulesFor(GLOBALS),
      ...HOOK_RULES,
    },
  },
  // Wire records come from the generated files only (lint/wireRecordCopies.mjs says what counts as
  // a copy). platform/ lies below transport/ and cannot import them; its records are its own.
  {
    files: ["transport/**", "stores/**", "sync/**", "views/**", "app/**"],
    ignores: ["**/*.test.ts", "**/*.test.tsx", "transport/generated/**"],
    plugins: { wire: wireRecordsPlugin(path.join(import.meta.dirname, "transport/generated")) },
    rules: { "wire/no-wire-record-copies": "error" },
  },
  { files: ["platform/fetch.ts"], rules: rulesFor(except("fetch")) },
  { files: ["platform/storage.ts"], rules: rulesFor(exceptStorage) },
  // The sign-out hook wraps the browser's own fetch; it is the one file that may name it.
  { files: ["stores/unauthorizedFetchHook.ts"], rules: rulesFor(except("fetch")) },
  {
    files: ["**/*.test.ts", "**/*.test.tsx", "tests/**", "test-support/**"],
    rules: { "no-restricted-properties": ["error", ...FOCUS] },
  },
);
