// The engine's import rules. No import cycle anywhere in src/, type imports counted: a handler gets
// the engine as a narrow context (handlers/context.ts) and never imports the module that
// dispatches to it. docs/architecture.md and README.md describe the layout.
module.exports = {
  forbidden: [
    { name: "no-cycle", severity: "error", from: {}, to: { circular: true } },
    {
      name: "engine-is-the-top",
      severity: "error",
      comment: "only the entry point imports the engine; handlers get handlers/context.ts",
      from: { path: "^src/", pathNot: "^src/main\\.ts$" },
      to: { path: "^src/engine\\.ts$" },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    exclude: { path: "(^|/)node_modules/" },
    tsConfig: { fileName: "tsconfig.json" },
    tsPreCompilationDeps: true,
  },
};
