import { test } from "node:test";
import assert from "node:assert/strict";
import { engineWithModel } from "./helpers.mjs";

const PIXEL = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2w==";

test("a computer-use action goes out as cuaAction and its result comes back through stdin", async (t) => {
  const { fake, e } = await engineWithModel(t);
  fake.enqueue(
    { toolCalls: [{ name: "ComputerUse", arguments: { action: "screenshot" } }] },
    { toolCalls: [{ name: "ComputerUse", arguments: { action: "click", position: [0.5, 0.25], text: "ignored" } }] },
    { text: "Clicked." },
  );
  e.send("send", { message: "click the button", mode: "cua", sessionId: "cu", attachments: [], traceId: null });

  const shot = await e.waitFor("cuaAction", (d) => d.action === "screenshot");
  assert.deepEqual(Object.keys(shot.data).sort(), ["action", "params", "requestId"]);
  assert.equal(shot.data._appInstanceId, undefined, "computer-use requests are not stamped");
  // An answer for another id is ignored; the right one is used.
  e.cuaResult("not-a-real-id", { ok: true });
  e.cuaResult(shot.data.requestId, { ok: true, data: { width: 1280, height: 800, image: PIXEL } });
  const shotResult = await e.waitFor("toolResult");
  assert.equal(shotResult.data.output, "Screenshot taken (1280x800).");
  assert.ok(!JSON.stringify(shotResult.data).includes("base64"), "the image is not relayed as text");
  // The page gets the screenshot in an event of its own, tied to the call.
  const shown = e.named("cuaScreenshot");
  assert.deepEqual(
    shown.map((x) => [x.data.toolCallId, x.data.image, x.data.sessionId]),
    [[shotResult.data.id, PIXEL, "cu"]],
  );

  const click = await e.waitFor("cuaAction", (d) => d.action === "click");
  assert.deepEqual(click.data.params, { position: [0.5, 0.25] });
  e.cuaResult(click.data.requestId, { ok: false, error: "Missing position" });
  const clickResult = await e.waitFor("toolResult", (d) => d.id !== shotResult.data.id);
  assert.equal(clickResult.data.isError, true);
  assert.match(clickResult.data.output, /Missing position/);
  await e.waitFor("complete");

  // The model saw the screenshot as an image after the screenshot call.
  const second = fake.requests[1].messages;
  const imagePart = second.at(-1).content.find((p) => p.type === "image_url");
  assert.equal(imagePart.image_url.url, PIXEL);
  assert.ok(e.named("permissionRequest").length === 0, "a computer-use session does not ask per action");
  assert.ok(e.named("__halvonLog").some((l) => l.data.event === "engine.cua.unmatched_result"));
});

test("computer use is offered outside cua mode only when the user allowed it", async (t) => {
  const { fake, e } = await engineWithModel(t);
  e.send("send", { message: "hi", mode: "chat", sessionId: "c1", attachments: [], traceId: null });
  await e.waitFor("complete");
  e.send("setConfig", { key: "allowComputerUse", value: true, managed: false, traceId: null });
  e.send("send", { message: "hi", mode: "chat", sessionId: "c2", attachments: [], traceId: null });
  await e.waitFor("complete", (d) => d.sessionId === "c2");
  const names = (req) => (req.tools ?? []).map((x) => x.function.name);
  assert.ok(!names(fake.requests[0]).includes("ComputerUse"));
  assert.ok(names(fake.requests[1]).includes("ComputerUse"));
});

test("abortCua stops a computer-use turn that waits for the desktop", async (t) => {
  const { fake, e } = await engineWithModel(t);
  fake.enqueue({ toolCalls: [{ name: "ComputerUse", arguments: { action: "screenshot" } }] });
  e.send("send", { message: "look", mode: "cua", sessionId: "cu2", attachments: [], traceId: null });
  const action = await e.waitFor("cuaAction");
  e.send("abortCua", { sessionId: null });
  const result = await e.waitFor("cuaAbortResult");
  assert.deepEqual(
    { sessionId: result.data.sessionId, aborted: result.data.aborted },
    { sessionId: "cu2", aborted: true },
  );
  assert.equal((await e.waitFor("complete")).data.reason, "aborted");
  await e.waitFor("abortSettled");
  // The desktop's late answer finds nobody waiting and changes nothing.
  e.cuaResult(action.data.requestId, { ok: true, data: {} });
  await e.waitFor("__halvonLog", (d) => d.event === "engine.cua.unmatched_result");
  e.send("abortCua", { sessionId: null });
  await e.waitFor("cuaAbortResult", (d) => d.aborted === false);
});
