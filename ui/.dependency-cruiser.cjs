// The page's layers, lowest first; each is one folder. A file may import its own layer and the
// layers below it, never one above, and no import cycle is allowed anywhere. A source file in a
// folder that is no layer is refused, so that code cannot slip past the order by living elsewhere.
// docs/architecture.md describes the layers.
const LAYERS = ["platform", "transport", "stores", "sync", "views", "app"];
// Besides the layers: the tests' own helpers, the page's own lint rules and the root's build configuration.
const NOT_LAYERS = ["test-support", "tests", "lint"];
const KNOWN = `^(${[...LAYERS, ...NOT_LAYERS].join("|")})/|^[^/]+$`;
const inFolders = (names) => `^(${names.join("|")})/`;

const downwards = LAYERS.slice(0, -1).map((layer, i) => ({
  name: `${layer}-imports-downwards`,
  severity: "error",
  comment: `${layer}/ imports only ${LAYERS.slice(0, i + 1).join(", ")}`,
  from: { path: inFolders([layer]) },
  to: { path: inFolders(LAYERS.slice(i + 1)) },
}));

module.exports = {
  forbidden: [
    { name: "no-cycle", severity: "error", from: {}, to: { circular: true } },
    ...downwards,
    {
      name: "layers-skip-root-files",
      severity: "error",
      comment: "the root holds build configuration, which no layer imports",
      from: { path: inFolders(LAYERS) },
      to: { path: "^[^/]+$", dependencyTypesNot: ["core", "npm", "npm-dev", "npm-no-pkg", "npm-unknown"] },
    },
    {
      name: "no-folder-outside-the-layers",
      severity: "error",
      comment: "a source file belongs in a layer's folder",
      from: { pathNot: KNOWN },
      to: {},
    },
    {
      name: "no-import-outside-the-layers",
      severity: "error",
      comment: "a source file belongs in a layer's folder",
      from: {},
      // A package the resolver cannot place is left to the compiler, which fails on a missing file.
      to: { pathNot: `${KNOWN}|^node_modules/`, dependencyTypesNot: ["core"], couldNotResolve: false },
    },
    {
      name: "no-lone-file-outside-the-layers",
      severity: "error",
      comment: "a source file belongs in a layer's folder",
      from: { orphan: true, pathNot: KNOWN },
      to: {},
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    exclude: { path: "(^|/)node_modules/|^dist/|\\.test\\.tsx?$|^test-support/|^tests/" },
    tsConfig: { fileName: "tsconfig.json" },
    tsPreCompilationDeps: true,
  },
};
