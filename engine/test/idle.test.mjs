import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { ENGINE, EngineProcess, tempDir } from "./helpers.mjs";

const PROBE = fileURLToPath(new URL("./idleProbe.cjs", import.meta.url));

test("an engine loads the MCP SDK only once it reaches a server, and the openai client and node's HTTP modules only once it asks a model", async (t) => {
  const cases = [
    {
      what: "at rest, after what the page asks at start",
      act: async (e) => {
        for (const method of ["listSessions", "listJobs", "listSkills"]) e.send(method, {});
        e.send("mcpList", {});
        await e.waitFor("mcpStatus");
      },
      mcpSdk: false,
      openai: false,
      http: false,
    },
    {
      what: "after a server was added (one that ends at once)",
      act: async (e) => {
        const config = { transport: "stdio", command: process.execPath, args: ["-e", ""] };
        e.send("mcpAdd", { name: "brief", config });
        await e.waitFor("mcpAddResult", (d) => d.name === "brief", { timeoutMs: 30_000 });
      },
      mcpSdk: true,
      openai: false,
      http: null,
    },
    {
      what: "after a message was sent to a model that cannot be reached",
      act: async (e) => {
        e.send("send", { message: "hi", mode: "chat", sessionId: "s", attachments: [], traceId: null });
        await e.waitFor("error", () => true, { timeoutMs: 30_000 });
      },
      mcpSdk: false,
      openai: true,
      http: true,
    },
  ];
  for (const { what, act, mcpSdk, openai, http } of cases) {
    const out = join(tempDir(), "probe.json");
    // Port 9 on loopback: nothing listens there, so a model request fails at once.
    const model = { HALVON_BASE_URL: "http://127.0.0.1:9/v1", HALVON_MODEL: "m", HALVON_MODEL_MAX_RETRIES: "0" };
    const e = new EngineProcess({ env: { NODE_OPTIONS: `--require ${PROBE}`, HALVON_TEST_PROBE_OUT: out, ...model } });
    t.after(() => e.cleanup());
    await e.waitFor("sidecarStarted");
    await act(e);
    await e.close();
    const seen = JSON.parse(readFileSync(out, "utf8"));
    // null: whatever the SDK itself loads.
    if (http === null) delete seen.http;
    assert.deepEqual(seen, { mcpSdk, openai, ...(http === null ? {} : { http }) }, what);
  }
});

test("the bundle's text fits one byte per character, so the engine holds it at that size", () => {
  const text = readFileSync(ENGINE, "utf8");
  const wide = /[^\u0000-\u00ff]/.exec(text);
  assert.equal(
    wide,
    null,
    wide
      ? `U+${wide[0].charCodeAt(0).toString(16)} near ${JSON.stringify(text.slice(wide.index - 40, wide.index + 20))}`
      : "",
  );
});
