// The page half of the bridge on its own: how it turns what the web process module hands back into
// the value or the Error a caller of halvonShell.invoke sees. The module's own answers (and the
// native side's) are covered by the end-to-end shell tests; these are the paths only odd answers
// take.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(join(process.env.HALVON_SOURCE_DIR ?? join(import.meta.dirname, '..', '..'), 'src/shell/js/bridge_page.js'), 'utf8');

// Runs the script in a window whose module answers every post with `answer(text, resolve, reject)`.
function pageWith(answer) {
  const posted = [];
  const window = {};
  if (answer) {
    window.__halvonShellPost = (text, resolve, reject) => {
      posted.push(text);
      answer(text, resolve, reject);
    };
  }
  const context = vm.createContext({ window, document: { addEventListener() {} }, Object, JSON, Promise, Map, Set, Array, Error, String, TypeError });
  vm.runInContext(source, context);
  return { shell: window.halvonShell, posted };
}

const settle = (p) => p.then((value) => ({ value }), (e) => ({ isError: e instanceof Error || e?.constructor?.name === 'Error', message: e.message, code: e.code }));

test('answers and failures reach the caller as values and Errors with a code', async () => {
  const cases = [
    ['an answer in one piece', (t, ok) => ok('{"a":[1,2]}'), { value: { a: [1, 2] } }],
    ['an answer in pieces', (t, ok) => ok(['{"a":"x', 'y"}']), { value: { a: 'xy' } }],
    ['the native error pair', (t, ok, no) => no('{"code":"not_found","message":"gone"}'), { isError: true, message: 'gone', code: 'not_found' }],
    ['a plain text from the way', (t, ok, no) => no('plain text from the way'), { isError: true, message: 'plain text from the way', code: 'failed' }],
    ['JSON without a code', (t, ok, no) => no('{"message":"no code"}'), { isError: true, message: '{"message":"no code"}', code: 'failed' }],
    ['an answer that is not JSON', (t, ok) => ok('{nope'), { isError: true, code: 'internal' }],
  ];
  for (const [name, answer, expected] of cases) {
    const { shell } = pageWith(answer);
    const got = await settle(shell.invoke('ping'));
    if (expected.code === 'internal') assert.deepEqual({ isError: got.isError, code: got.code }, expected, name);
    else assert.deepEqual(got, expected, name);
  }
});

test('a call goes over as one JSON envelope, and arguments that are not JSON never leave the page', async () => {
  const { shell, posted } = pageWith((t, ok) => ok('"pong"'));
  assert.equal(await shell.invoke('ping'), 'pong');
  await shell.invoke('plugin:window|title', undefined);
  await shell.window.setSize(3, 4);
  assert.deepEqual(posted.map((t) => JSON.parse(t)), [
    { kind: 'invoke', cmd: 'ping', args: {} },
    { kind: 'invoke', cmd: 'plugin:window|title', args: {} },
    { kind: 'invoke', cmd: 'plugin:window|set_size', args: { label: 'main', value: { width: 3, height: 4 } } },
  ]);
  const circular = {};
  circular.self = circular;
  assert.equal((await settle(shell.invoke('ping', circular))).code, 'invalid_argument');
  assert.equal(posted.length, 3);
});

test('a window without the module\'s function gets no bridge', () => {
  assert.equal(pageWith(null).shell, undefined);
});
