// The engine's start held back for the window: the first engine runs stopped from its launch until
// it is asked for something, the hold's limit passes or the program ends, and then answers as
// usual. The driver holds it only when HALVON_TEST_ENGINE_START_HOLD gives the limit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { eventsNamed, logged, runtimeLogText, started, startWithFakeEngine, waitUntil } from './engine_harness.mjs';

// The held node's pid, as the hold's record in the runtime log names it.
function heldPid(d) {
  const found = /Engine start held until it is asked for something \(pid=(\d+)\)/.exec(runtimeLogText(d));
  return found ? Number(found[1]) : undefined;
}

// A process's state letter ("T" while stopped), or undefined once it has gone.
function stateOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
    return stat.slice(stat.lastIndexOf(')') + 2)[0];
  } catch {
    return undefined;
  }
}

async function heldEngine(d) {
  const node = await waitUntil(() => heldPid(d), 10000, 'the hold record');
  await waitUntil(() => stateOf(node) === 'T', 10000, 'the engine to be stopped', () => `; state ${stateOf(node)}`);
  return node;
}

test("a held engine runs once it is asked for something, and answers", async (t) => {
  const d = startWithFakeEngine({ env: { HALVON_TEST_ENGINE_START_HOLD: '60000' } });
  t.after(() => d.cleanup());
  const node = await heldEngine(d);
  assert.deepEqual(eventsNamed(d, 'sidecar:fakeStarted'), []);
  const answer = await d.call('get_config', {});
  assert.ok(!('error' in answer), `get_config answered: ${JSON.stringify(answer)}`);
  await started(d);
  assert.equal(eventsNamed(d, 'sidecar:fakeStarted')[0].payload.pid, node);
  assert.ok(logged(d, 'Engine start released: a request for the engine'));
  await d.close();
});

test('a held engine runs once the hold has lasted its limit, unasked', async (t) => {
  const d = startWithFakeEngine({ env: { HALVON_TEST_ENGINE_START_HOLD: '300' } });
  t.after(() => d.cleanup());
  await started(d);
  assert.ok(logged(d, 'Engine start held'));
  assert.ok(logged(d, 'Engine start released: its start had waited as long as it may'));
  await d.close();
});

test('a program that ends while its engine is held ends the engine at once', async (t) => {
  const d = startWithFakeEngine({ env: { HALVON_TEST_ENGINE_START_HOLD: '60000' } });
  t.after(() => d.cleanup());
  const node = await heldEngine(d);
  const end = await d.close();
  assert.equal(end.code, 0);
  assert.ok(logged(d, 'Engine start released: the program is ending'));
  await waitUntil(() => stateOf(node) === undefined || stateOf(node) === 'Z', 5000, 'the engine to end');
});

test('without the switch the driver starts its engine at once', async (t) => {
  const d = startWithFakeEngine();
  t.after(() => d.cleanup());
  await started(d);
  assert.equal(logged(d, 'Engine start held'), false);
  await d.close();
});
