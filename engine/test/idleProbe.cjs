// Preloaded into an engine under test (NODE_OPTIONS=--require): at exit it writes what the engine
// had loaded to the file named by HALVON_TEST_PROBE_OUT. The MCP SDK's schema library and the
// openai client each mark the global object when their code runs; node lists the modules of its own
// it has loaded. (The test runner runs every
// file here as well, without it.)
const { writeFileSync } = require("node:fs");

const loaded = () => ({
  mcpSdk: "__zod_globalConfig" in globalThis,
  openai: Symbol.for("openai.node.providerDefinitions.v1") in globalThis,
  http: process.moduleLoadList.includes("NativeModule http"),
});
const out = process.env.HALVON_TEST_PROBE_OUT;
if (out) process.on("exit", () => writeFileSync(out, JSON.stringify(loaded())));
