import { test } from "node:test";
import assert from "node:assert/strict";
import { EngineProcess } from "./helpers.mjs";

test("ping answers pong with its id, and reply events echo the request id of the request they answer", async (t) => {
  const e = new EngineProcess();
  t.after(async () => {
    await e.close();
    e.cleanup();
  });
  await e.waitFor("sidecarStarted");
  e.send("ping", { requestId: "ping-7" });
  const pong = await e.waitFor("pong");
  assert.equal(pong.data.requestId, "ping-7");

  for (const id of ["host-1", "host-2"]) {
    e.send("getConfig", { requestId: id });
    const reply = await e.waitFor("config", (d) => d.requestId === id);
    assert.equal(reply.data.requestId, id);
  }
  // Without an id the answer is as before.
  e.send("getConfig", {});
  const plain = await e.waitFor("config", (d) => !("requestId" in d));
  assert.equal(typeof plain.data, "object");
});
