import { test } from "node:test";
import assert from "node:assert/strict";
import { EngineProcess } from "./helpers.mjs";

const cfgLanguage = (ev) => ev.data.language;

test("the engine announces itself, skips malformed lines, answers every request and exits when stdin closes", async (t) => {
  const e = new EngineProcess();
  t.after(() => e.cleanup());
  const started = await e.waitFor("sidecarStarted");
  assert.equal(started.data.sidecarPid, e.child.pid);
  assert.equal(started.data.appBundleId, "io.halvon.beta");
  assert.match(started.data.appInstanceId, /^[0-9a-f-]{36}$/);

  e.sendRaw("this is not json\n");
  e.sendRaw("[1,2]\n");
  e.sendRaw('{"params":{}}\n');
  e.sendRaw("   \n");
  // A request may arrive in pieces, even inside a multi-byte character. Its first piece goes in
  // one write with a whole request, so the engine has read it once that request is answered.
  const split = Buffer.from('{"method":"setConfig","params":{"key":"language","value":"中文"}}\n');
  const cut = split.indexOf(Buffer.from("中")) + 1;
  const before = e.events.length;
  e.child.stdin.write(Buffer.concat([Buffer.from('{"method":"getConfig","params":{}}\n'), split.subarray(0, cut)]));
  await e.waitFor("config", () => true, { from: before });
  const from = e.events.length;
  e.child.stdin.write(split.subarray(cut));
  e.send("definitelyNotAMethod", {});
  e.send("getConfig", {});
  await e.waitFor("config", () => true, { from });
  const malformed = e.named("__halvonLog").filter((l) => l.data.event === "engine.protocol.malformed_line");
  assert.equal(malformed.length, 3);
  for (const l of malformed) assert.equal(l.data.source, "halvon-engine");
  assert.equal(cfgLanguage(await e.waitFor("config", () => true, { from })), "中文");
  const unknown = await e.waitFor("methodError", (d) => d.method === "definitelyNotAMethod");
  assert.match(unknown.data.message, /Unknown method/);
  assert.equal(unknown.data._appInstanceId, started.data.appInstanceId);

  const { code } = await e.close();
  assert.equal(code, 0);
});

test("every subsystem the page calls has its handler: none answers that it is not supported", async (t) => {
  const e = new EngineProcess();
  t.after(() => e.cleanup());
  /** @type {Array<[string, object, string]>} */
  const cases = [
    ["memoryList", {}, "memoryList"],
    ["rollupProposalsList", {}, "rollupProposals"],
    ["mcpList", {}, "mcpStatus"],
    ["listSkills", {}, "skillList"],
    ["listJobs", {}, "jobList"],
  ];
  for (const [method, params, answer] of cases) {
    const from = e.events.length;
    e.send(method, params);
    await e.waitFor(answer, undefined, { from });
  }
  const refused = e.named("methodError").filter((x) => x.data.unavailable || /does not support/.test(x.data.message));
  assert.deepEqual(refused, []);
  await e.close();
});

test("getConfig reports settings but never echoes a pushed credential", async (t) => {
  const e = new EngineProcess();
  t.after(() => e.cleanup());
  e.send("setConfig", { key: "apiKey", value: "sk-secret-123", managed: false, traceId: null });
  e.send("setConfig", { key: "permissionMode", value: "bypass", managed: false, traceId: null });
  e.send("setConfig", { key: "autoDailyRollup", value: false, managed: false, traceId: null });
  e.send("setConfig", { key: "permissionMode", value: "sometimes", managed: false, traceId: null });
  e.send("setConfig", { key: "__proto__", value: { polluted: true }, managed: false, traceId: null });
  e.send("getConfig", {});
  const cfg = await e.waitFor("config");
  assert.equal(cfg.data.hasApiKey, true);
  assert.equal(cfg.data.apiKeyFromEnvFile, false);
  assert.equal(cfg.data.permissionMode, "bypass");
  assert.equal(cfg.data.autoDailyRollup, false);
  assert.ok(!JSON.stringify(e.events).includes("sk-secret-123"), "the key appears in no event");
  const bad = await e.waitFor("methodError", (d) => d.method === "setConfig");
  assert.match(bad.data.message, /Permission mode/);
  await e.waitFor("methodError", (d) => d.method === "setConfig" && /not allowed: __proto__/.test(d.message));
  assert.equal(cfg.data.polluted, undefined);
  await e.close();
  const { readFileSync } = await import("node:fs");
  const stored = readFileSync(`${e.appHome}/engine/config.json`, "utf8");
  assert.ok(!stored.includes("sk-secret-123"), "the key is not written to disk");
  assert.match(stored, /"permissionMode":"bypass"/);
});

test("a locked build keeps its model endpoint but accepts the managed model switch", async (t) => {
  const e = new EngineProcess({
    env: {
      HALVON_LOCK_MODEL_CONFIG: "1",
      HALVON_BASE_URL: "https://models.example/v1",
      HALVON_MODEL: "halvon-fleetwing",
    },
  });
  t.after(() => e.cleanup());
  e.send("setConfig", { key: "baseUrl", value: "http://127.0.0.1:9/v1", managed: false, traceId: null });
  e.send("switchModel", { model: "other", managed: false });
  e.send("switchModel", { model: "halvon-brain", managed: true });
  e.send("getConfig", {});
  const cfg = await e.waitFor("config");
  assert.equal(cfg.data.baseUrl, "https://models.example/v1");
  assert.equal(cfg.data.model, "halvon-brain");
  assert.ok(e.named("status").some((s) => s.data.message === "Model config is locked in this build"));
  // A pinned setting is news for the page, not a failed request.
  assert.deepEqual(
    e.named("methodError").filter((m) => m.data.method === "setConfig"),
    [],
  );
  await e.close();
});

test("a locked build that was given no endpoint still lets the page set one", async (t) => {
  const e = new EngineProcess({
    env: { HALVON_LOCK_MODEL_CONFIG: "1", HALVON_BASE_URL: "", HALVON_MODEL: "halvon-fleetwing" },
  });
  t.after(() => e.cleanup());
  e.send("setConfig", { key: "baseUrl", value: "http://127.0.0.1:9/v1", managed: false, traceId: null });
  e.send("setConfig", { key: "model", value: "unmanaged", managed: false, traceId: null });
  e.send("getConfig", {});
  const cfg = await e.waitFor("config");
  assert.equal(cfg.data.baseUrl, "http://127.0.0.1:9/v1");
  assert.equal(cfg.data.model, "halvon-fleetwing");
  await e.close();
});
