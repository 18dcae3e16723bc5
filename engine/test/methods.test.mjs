import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { EngineProcess, loadSourceModule, tempDir } from "./helpers.mjs";

const engineDir = join(dirname(fileURLToPath(import.meta.url)), "..");

test("the handler table refuses a name given twice, a method without a handler and a handler for no method", async () => {
  const { handlerTable, handlerOf } = await loadSourceModule("handlers/table.ts", "handler-table");
  const h = () => {};
  assert.throws(() => handlerTable([{ a: h }, { b: h, a: h }], ["a", "b"]), /Engine method "a" has two handlers/);
  assert.throws(() => handlerTable([{ a: h }], ["a", "b"]), /without a handler: b/);
  assert.throws(() => handlerTable([{ a: h, c: h }], ["a"]), /for no engine method: c/);
  const table = handlerTable([{ a: h }, { b: h }], ["a", "b"]);
  assert.equal(handlerOf(table, "a"), h);
  for (const name of ["constructor", "toString", "__proto__", "hasOwnProperty"])
    assert.equal(handlerOf(table, name), undefined, name);
});

test("the engine's handlers match the native forwarding commands and the host's own methods exactly", async () => {
  const { HANDLERS } = await loadSourceModule("handlers/index.ts", "handlers");
  const { ENGINE_METHODS } = await loadSourceModule("protocol/methods.ts", "methods");
  assert.deepEqual(Object.keys(HANDLERS).sort(), [...ENGINE_METHODS].sort());
});

test("a handler reads only keys its method declares, each with a reader of its type, and the table holds every method by name", () => {
  const dir = tempDir("halvon-handler-types-");
  const src = (path) => JSON.stringify(join(engineDir, "src", path));
  const refused = [
    ["a key the method does not send", "void sent.worktree;"],
    ["a misspelt key", 'void str(sent, "mesage");'],
    ["a list read as text", 'void str(sent, "attachments");'],
    ["text read as a number", 'void num(sent, "message");'],
    ["a key of a method without params", "void listed.id;"],
    ["a key of a plain record", 'void str({} as Record<string, unknown>, "message");'],
    ["a handler under another method's name", "void ({ steer: send } satisfies AreaHandlers<HandlerContext>);"],
    ["a handler for no method", "void ({ sendMessage: send } satisfies AreaHandlers<HandlerContext>);"],
    ["a table without every method", "export const partial: MethodTable = { send };"],
  ];
  writeFileSync(
    join(dir, "reads.ts"),
    [
      `import type { AreaHandlers, Handler, HandlerContext, MethodTable } from ${src("handlers/context")};`,
      `import type { MethodParams } from ${src("protocol/methods")};`,
      `import { bool, list, num, str, type Unchecked } from ${src("util/params")};`,
      "declare const sent: Unchecked<MethodParams<\"send\">>;",
      "declare const listed: Unchecked<MethodParams<\"listJobs\">>;",
      // What a handler may do: read a declared key as its type, as a narrower or a wider one, or raw.
      'export const send: Handler<"send"> = (_engine, params) => {',
      '  void [str(params, "message"), list(params, "attachments"), bool(params, "useWorktree")];',
      "  void params.skillInvocation;",
      "};",
      'export const suggest: Handler<"suggestActions"> = (_engine, params) => void str(params, "mode");',
      'export const understand: Handler<"runUnderstandUser"> = (_engine, params) => void list(params, "scanRoots");',
      ...refused.flatMap(([why, line]) => [`// @ts-expect-error ${why}`, line]),
      "",
    ].join("\n"),
  );
  writeFileSync(
    join(dir, "tsconfig.json"),
    JSON.stringify({
      extends: join(engineDir, "tsconfig.json"),
      files: ["reads.ts"],
      include: [],
      compilerOptions: { noEmit: true, typeRoots: [join(engineDir, "node_modules/@types")] },
    }),
  );
  const run = spawnSync(process.execPath, [join(engineDir, "node_modules/typescript/bin/tsc"), "-p", dir], {
    encoding: "utf8",
  });
  assert.equal(run.status, 0, run.stdout + run.stderr);
});

test("every failed request reports a code for its kind of failure", async (t) => {
  const e = new EngineProcess();
  t.after(() => e.cleanup());
  await e.waitFor("sidecarStarted");
  /** @type {Array<[string, string, object]>} */
  const cases = [
    ["unknown_method", "definitelyNotAMethod", {}],
    ["unknown_method", "constructor", {}],
    ["invalid_params", "send", { message: 42, mode: "chat" }],
    ["invalid_params", "loadSession", { sessionId: "../etc" }],
    ["invalid_params", "setConfig", { key: "__proto__", value: 1 }],
    ["invalid_params", "memoryWrite", { name: 5, body: "b" }],
    ["not_found", "toggleJob", { id: "no-such-job" }],
    ["not_found", "mcpRemove", { name: "nobody" }],
    ["not_found", "stopBackgroundTask", { taskId: "t1" }],
    ["unsupported", "installGit", {}],
  ];
  for (const [code, method, params] of cases) {
    const from = e.events.length;
    e.send(method, params);
    const err = await e.waitFor("methodError", (d) => d.method === method, { from });
    assert.equal(err.data.code, code, `${method}: ${err.data.message}`);
    assert.equal(typeof err.data.message, "string");
  }
  await e.close();
});

test("an exception no handler expected is reported as internal, with the session it concerned", async () => {
  const { Engine } = await loadSourceModule("engine.ts", "engine");
  const { Emitter } = await loadSourceModule("protocol/emitter.ts", "emitter");
  const lines = [];
  const engine = new Engine(
    new Emitter((line) => lines.push(JSON.parse(line)), "test-instance", 1),
    { appHome: tempDir("halvon-internal-"), lockModelConfig: false, envModel: "", envBaseUrl: "" },
    { sessionCompactMinBytes: 1 << 20 },
  );
  engine.jobs.listWithNext = () => {
    throw new TypeError("a fault");
  };
  const stderr = process.stderr.write;
  process.stderr.write = () => true;
  try {
    engine.handle("listJobs", { sessionId: "s_aaaaaaaaaaaa" });
  } finally {
    process.stderr.write = stderr;
  }
  const err = lines.find((l) => l.event === "methodError");
  assert.deepEqual(
    { method: err.data.method, code: err.data.code, message: err.data.message, sessionId: err.data.sessionId },
    { method: "listJobs", code: "internal", message: "a fault", sessionId: "s_aaaaaaaaaaaa" },
  );
});
