// Preloaded into an engine under test (NODE_OPTIONS=--require): at exit it writes what the engine
// had loaded to the file named by HALVON_TEST_PROBE_OUT. The MCP SDK's schema library marks the
// global object when its code runs.
const { writeFileSync } = require("node:fs");

process.on("exit", () => {
  writeFileSync(process.env.HALVON_TEST_PROBE_OUT, JSON.stringify({ mcpSdk: "__zod_globalConfig" in globalThis }));
});
