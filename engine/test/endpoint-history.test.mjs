// Which model endpoint is in force, and the history the model gets and the page reloads.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { EngineProcess, engineWithModel, startFakeModelServer, tempDir } from "./helpers.mjs";

test("the environment names the endpoint: HALVON_BASE_URL and HALVON_MODEL win over stored and pushed values, a user pick wins over HALVON_MODEL, nothing is reset at start", async (t) => {
  const fake = await startFakeModelServer();
  const home = tempDir();
  t.after(() => fake.close());
  const appHome = join(home, ".halvon");
  mkdirSync(join(appHome, "engine"), { recursive: true });
  const configFile = join(appHome, "engine", "config.json");
  writeFileSync(configFile, JSON.stringify({ baseUrl: "http://127.0.0.1:9/v1", model: "stored-model", theme: "dark" }));

  const first = new EngineProcess({ home, env: { HALVON_BASE_URL: fake.url, HALVON_MODEL: "env-model" } });
  t.after(() => first.close());
  first.send("getConfig", {});
  const c1 = (await first.waitFor("config")).data;
  assert.deepEqual(
    [c1.baseUrl, c1.model, c1.modelSource, c1.baseUrlSource, c1.modelConfigured, c1.theme],
    [fake.url, "env-model", "environment", "environment", true, "dark"],
  );
  const source = await first.waitFor("__halvonLog", (d) => d.event === "engine.config.endpoint_source");
  assert.match(source.data.message, /base URL from HALVON_BASE_URL .*model from HALVON_MODEL \(env-model\)/);

  // The page's start-up push of its remembered model does not override the environment.
  first.send("switchModel", { model: "page-default" });
  first.send("setConfig", { key: "model", value: "page-default" });
  fake.enqueue({ text: "hi" });
  first.send("send", { message: "hello", mode: "chat", sessionId: "ep", attachments: [], traceId: null });
  await first.waitFor("complete");
  assert.equal(fake.requests.at(-1).model, "env-model");

  // A model the user picks (managed) is used, and says so.
  first.send("setConfig", { key: "model", value: "picked-model", managed: true });
  fake.enqueue({ text: "hi" });
  const from = first.events.length;
  first.send("send", { message: "again", mode: "chat", sessionId: "ep", attachments: [], traceId: null });
  await first.waitFor("complete", () => true, { from });
  assert.equal(fake.requests.at(-1).model, "picked-model");
  const picked = await first.waitFor(
    "__halvonLog",
    (d) => d.event === "engine.config.endpoint_source" && /user's model choice/.test(d.message),
  );
  assert.equal(picked.data.data.model, "selection");
  await first.close();

  // Without the environment the stored values are in force again, exactly as stored.
  const second = new EngineProcess({ home });
  t.after(async () => {
    await second.close();
    second.cleanup();
  });
  second.send("getConfig", {});
  const c2 = (await second.waitFor("config")).data;
  assert.deepEqual(
    [c2.baseUrl, c2.model, c2.baseUrlSource, c2.modelSource],
    ["http://127.0.0.1:9/v1", "picked-model", "settings", "selection"],
  );
  assert.equal("managedModel" in c2, false);
  const stored = JSON.parse(readFileSync(configFile, "utf8"));
  assert.equal(stored.model, "picked-model");
  second.send("setConfig", { key: "managedModel", value: "sneaky" });
  await second.waitFor("methodError", (d) => d.method === "setConfig" && /not allowed/.test(d.message));
});

test("without any endpoint the config says no model is configured", async (t) => {
  const e = new EngineProcess();
  t.after(async () => {
    await e.close();
    e.cleanup();
  });
  e.send("getConfig", {});
  const c = (await e.waitFor("config")).data;
  assert.deepEqual([c.modelConfigured, c.modelSource, c.baseUrlSource, c.hasApiKey], [false, "none", "none", false]);
});

test("the model sees only real messages in alternation, and what the user saw reloads after a restart", async (t) => {
  const fake = await startFakeModelServer();
  const home = tempDir();
  const env = { HALVON_BASE_URL: fake.url, HALVON_MODEL: "fake-model" };
  t.after(() => fake.close());
  const e = new EngineProcess({ home, env });
  t.after(() => e.close());
  e.send("restoreSession", {
    mode: "chat",
    sessionId: "hist",
    workDir: null,
    messages: [
      { id: "u1", role: "user", content: "first question", timestamp: 1 },
      { id: "a1", role: "assistant", content: "partial answ", timestamp: 2 },
      { id: "abort_settled_3", role: "assistant", content: "Manually stopped by user.", timestamp: 3 },
      { id: "u2", role: "user", content: "second question", timestamp: 4 },
      { id: "a2", role: "assistant", content: "\n\n**Error:** The model API failed (500): boom", timestamp: 5 },
    ],
  });
  fake.enqueue({ error: { status: 400, message: "bad request here" } });
  e.send("send", { message: "third question", mode: "chat", sessionId: "hist", attachments: [], traceId: null });
  await e.waitFor("complete", (d) => d.reason === "retry_exhausted");
  fake.enqueue({ text: "finally" });
  const from = e.events.length;
  e.send("send", { message: "fourth question", mode: "chat", sessionId: "hist", attachments: [], traceId: null });
  await e.waitFor("complete", () => true, { from });

  const sent = fake.requests.at(-1).messages.slice(1);
  assert.deepEqual(
    sent.map((m) => [m.role, m.content]),
    [
      ["user", "first question"],
      ["assistant", "partial answ"],
      ["user", "second question\n\nthird question\n\nfourth question"],
    ],
  );
  await e.close();

  const again = new EngineProcess({ home, env });
  t.after(async () => {
    await again.close();
    again.cleanup();
  });
  again.send("loadSession", { sessionId: "hist" });
  const loaded = await again.waitFor("sessionLoaded");
  assert.deepEqual(
    loaded.data.messages.map((m) => [m.role, m.content]),
    [
      ["user", "first question"],
      ["assistant", "partial answ"],
      ["assistant", "Manually stopped by user."],
      ["user", "second question"],
      ["assistant", "**Error:** The model API failed (500): boom"],
      ["user", "third question"],
      ["assistant", "**Error:** The model API refused the request (400): bad request here"],
      ["user", "fourth question"],
      ["assistant", "finally"],
    ],
  );
});

test("a failed answer keeps what streamed with its error, for the page and after a restart", async (t) => {
  const { fake, e } = await engineWithModel(t);
  fake.enqueue({ text: ["Half ", "an ", "answer"], breakAfter: 2 });
  e.send("send", { message: "q", mode: "chat", sessionId: "broke", attachments: [], traceId: null });
  await e.waitFor("complete", (d) => d.reason === "retry_exhausted");
  e.send("loadSession", { sessionId: "broke" });
  const loaded = await e.waitFor("sessionLoaded");
  assert.equal(loaded.data.messages.length, 2);
  assert.match(loaded.data.messages[1].content, /^Half an \n\n\*\*Error:\*\* The model stream broke off/);
  fake.enqueue({ text: "ok" });
  e.send("send", { message: "next", mode: "chat", sessionId: "broke", attachments: [], traceId: null });
  await e.waitFor("complete", (d) => d.reason === "success");
  assert.deepEqual(
    fake.requests
      .at(-1)
      .messages.slice(1)
      .map((m) => [m.role, m.content]),
    [
      ["user", "q"],
      ["assistant", "Half an "],
      ["user", "next"],
    ],
  );
});
