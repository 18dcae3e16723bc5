// The engine methods the native host sends by itself, not through an engine forwarding command:
// its own configuration and runtime commands and the liveness ping. Each with the params the
// native side sends (types as in commands.mjs; "?" here means the value may be null). A method
// that waits for a reply event gets a "requestId" too, which the engine echoes.
export const HOST_METHODS = [
  { name: "ping", replies: true, params: {} },
  { name: "getConfig", replies: true, params: {} },
  { name: "setConfig", params: { key: "string", managed: "boolean", traceId: "string?", value: "json" } },
  { name: "installGit", params: {} },
  { name: "pythonRuntimeStatus", replies: true, params: {} },
  { name: "pythonRuntimeWarmup", params: {} },
  { name: "runtimeDepsStatus", replies: true, params: { lane: "string" } },
  { name: "runtimeDepsGC", replies: true, params: { lane: "string", maxAgeHours: "u64", maxEntries: "u64" } },
  {
    name: "runtimeDepsEnsure",
    replies: true,
    params: { bootstrapOnly: "boolean", deps: "json", lane: "string", traceId: "string" },
  },
  {
    name: "runScript",
    replies: true,
    params: {
      args: "string[]",
      deps: "json",
      env: "json",
      file_path: "string",
      lane: "string",
      script: "string",
      timeout: "u64",
      traceId: "string",
    },
  },
  { name: "abortCua", params: { sessionId: "string?" } },
  { name: "cuaWaitDecision", params: { decision: '"end" | "continue"', requestId: "string" } },
];
