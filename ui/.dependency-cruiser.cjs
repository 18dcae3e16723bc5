// The page's layers, lowest first. A file may import its own layer and the layers below it,
// never one above, and no import cycle is allowed anywhere. docs/architecture.md describes them.
//   platform   app/{logger,storage,buildSettings,environments,cloudUrls,theme,fetch,json}.ts,
//              app/generated: logging (with the credential shapes it hides), browser storage,
//              build settings, service addresses, HTTP, the reader of unknown JSON
//   transport  bridge/{shell,shellError,invoke,commandTable,opener,checks}.ts, bridge/generated,
//              transport/generated: the window shell, the engine-bound commands and engine events
//   stores     stores/, i18n/: the page's state and its texts
//   sync       the rest of bridge/ (event routes, engine sync, turns) and app/analytics.ts
//   views      views/
//   app        app/main.tsx, app/frame/: composes everything
const LAYER = {
  platform: "^app/((logger|storage|buildSettings|environments|cloudUrls|theme|fetch|json)\\.ts$|generated/)",
  transport: "^(bridge/((shell|shellError|invoke|commandTable|opener|checks)\\.ts$|generated/)|transport/generated/)",
  stores: "^(stores|i18n)/",
  sync: "^(bridge/|app/analytics\\.ts$)",
  views: "^views/",
};
const OURS = "^(app|bridge|transport|stores|i18n|views)/";

// Files of `from` may import, of our own files, only those of the `allowed` layers.
const only = (name, from, allowed) => ({
  name,
  severity: "error",
  comment: `${name}: imports only ${allowed.join(", ")}`,
  from: { path: from },
  to: { path: OURS, pathNot: allowed.map((a) => LAYER[a]) },
});

module.exports = {
  forbidden: [
    { name: "no-cycle", severity: "error", from: {}, to: { circular: true } },
    only("platform-is-lowest", LAYER.platform, ["platform"]),
    only("transport-below-stores", LAYER.transport, ["platform", "transport"]),
    only("stores-below-sync", LAYER.stores, ["platform", "transport", "stores"]),
    // The transport files also match the sync layer's folder; the rule above already holds them.
    {
      ...only("sync-below-views", LAYER.sync, ["platform", "transport", "stores", "sync"]),
      from: { path: LAYER.sync, pathNot: LAYER.transport },
    },
    only("views-below-app", LAYER.views, ["platform", "transport", "stores", "sync", "views"]),
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    exclude: { path: "(^|/)node_modules/|\\.test\\.tsx?$|^test-support/|^tests/" },
    tsConfig: { fileName: "tsconfig.json" },
    tsPreCompilationDeps: true,
  },
};
