// The wire schema: a change on one side only fails `make test`. Each case plants one fault in a
// copy of the schema and expects the generator's check to refuse it; a page call that sends what
// a command does not read, or of the wrong type, does not compile.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const noBuild = path.join(os.tmpdir(), 'halvon-no-build');

function checkWith(edit) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'halvon-schema-'));
  cpSync(path.join(root, 'schema'), dir, { recursive: true });
  if (edit) {
    const file = path.join(dir, edit.file);
    const text = readFileSync(file, 'utf8');
    const changed = text.replace(edit.from, edit.to);
    assert.notEqual(changed, text, `${edit.file} has ${edit.from}`);
    writeFileSync(file, changed);
  }
  return new Promise((resolve) =>
    execFile(
      process.execPath,
      [path.join(root, 'scripts/gen-wire.mjs'), '--check', '--schema', dir, noBuild],
      { encoding: 'utf8' },
      (error, stdout, stderr) => resolve({ status: error ? error.code : 0, stdout, stderr }),
    ),
  );
}

test('the checked-in files match the schema', async () => {
  const run = await checkWith(null);
  assert.equal(run.status, 0, run.stderr);
});

const faults = [
  {
    name: 'a renamed argument key',
    edit: { file: 'commands.mjs', from: 'args: { pid: "u32" }', to: 'args: { processId: "u32" }' },
    says: /out of date.*command_rows\.inc.*commands\.ts/s,
  },
  {
    name: 'a changed argument type',
    edit: { file: 'commands.mjs', from: 'args: { id: "string" } },\n  { name: "list_jobs"', to: 'args: { id: "u32" } },\n  { name: "list_jobs"' },
    says: /out of date.*forward_rows\.inc.*commands\.ts.*methods\.ts/s,
  },
  {
    name: 'a dropped error code',
    edit: { file: 'errors.mjs', from: /  \{\n    name: "io",[^}]*\},\n/, to: '' },
    says: /out of date.*error_codes\.hpp.*errors\.ts.*shell-bridge\.md/s,
  },
  {
    name: 'a dropped method error code',
    edit: { file: 'errors.mjs', from: '{ name: "busy", ', to: '{ name: "occupied", ' },
    says: /out of date.*ui\/transport\/generated\/errors\.ts.*engine\/src\/protocol\/generated\/errors\.ts/s,
  },
  {
    name: 'a renamed host method',
    edit: { file: 'host-methods.mjs', from: '{ name: "abortCua"', to: '{ name: "cuaAbort"' },
    says: /out of date.*host_methods\.hpp.*methods\.ts/s,
  },
  {
    name: 'an unknown type',
    edit: { file: 'commands.mjs', from: 'args: { pid: "u32" }', to: 'args: { pid: "uint" }' },
    says: /stop_process.*pid: unknown type "uint"/,
  },
  {
    name: 'a type the forwarding rows cannot decode',
    edit: { file: 'commands.mjs', from: 'args: { date: "string?" }', to: 'args: { date: "u64?" }' },
    says: /rollup_run_now.*date.*cannot take u64\?/,
  },
  {
    name: 'a command declared twice',
    edit: { file: 'commands.mjs', from: '{ name: "mcp_deny"', to: '{ name: "mcp_remove"' },
    says: /mcp_remove.*declared twice/,
  },
  {
    name: 'an engine method sent by two commands',
    edit: { file: 'commands.mjs', from: 'forward: { method: "mcpOAuthCancel" }', to: 'forward: { method: "mcpOAuthStart" }' },
    says: /engine method mcpOAuthStart is sent by two commands/,
  },
];

describe('the check refuses', { concurrency: true }, () => {
  for (const { name, edit, says } of faults) {
    test(name, async () => {
      const run = await checkWith(edit);
      assert.equal(run.status, 1, run.stdout);
      assert.match(run.stderr, says);
    });
  }
});

test('a page call that leaves out, renames or mistypes an argument does not compile', () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'halvon-calls-'));
  const ui = path.join(root, 'ui');
  writeFileSync(
    path.join(dir, 'calls.ts'),
    [
      `import { invokeCommand } from ${JSON.stringify(path.join(ui, 'transport/invoke'))};`,
      `import { shellInvoke } from ${JSON.stringify(path.join(ui, 'transport/shell'))};`,
      'void invokeCommand("delete_job", { id: "j1" });',
      'void invokeCommand("list_jobs");',
      'void invokeCommand("compact", { sessionId: null });',
      'const key: Promise<string | undefined> = invokeCommand("get_api_key");',
      'void key;',
      ...[
        'invokeCommand("delete_job", {})',
        'invokeCommand("delete_job")',
        'invokeCommand("delete_job", { id: 42 })',
        'invokeCommand("delete_job", { jobId: "j1" })',
        'invokeCommand("list_jobs", { id: "j1" })',
        'invokeCommand("renderer_fs_allow_paths", { items: [{ path: "/a", recursive: "yes" }] })',
        'shellInvoke("stop_process", { pid: "1" })',
        'invokeCommand("no_such_command")',
      ].flatMap((call) => ['// @ts-expect-error', `void ${call};`]),
      '',
    ].join('\n'),
  );
  writeFileSync(
    path.join(dir, 'tsconfig.json'),
    JSON.stringify({
      extends: path.join(ui, 'tsconfig.json'),
      files: ['calls.ts'],
      include: [],
      compilerOptions: { noEmit: true, typeRoots: [path.join(ui, 'node_modules/@types')], types: [] },
    }),
  );
  const run = spawnSync(path.join(ui, 'node_modules/.bin/tsc'), ['-p', path.join(dir, 'tsconfig.json')], {
    encoding: 'utf8',
  });
  assert.equal(run.status, 0, run.stdout + run.stderr);
});

test('a native body that reads an argument the schema renamed does not compile', async (t) => {
  const build = [process.env.HALVON_BUILD_DIR, path.join(root, 'build'), path.join(root, 'build-asan')]
    .filter(Boolean)
    .find((dir) => existsSync(path.join(dir, 'compile_commands.json')));
  if (!build) return t.skip('no configured native build');
  const source = path.join(root, 'src/platform/commands.cpp');
  const entry = JSON.parse(readFileSync(path.join(build, 'compile_commands.json'), 'utf8')).find(
    (e) => path.resolve(e.directory, e.file) === source,
  );
  assert.ok(entry, 'the build compiles src/platform/commands.cpp');
  const words = entry.arguments ?? entry.command.split(' ').filter(Boolean);
  const flags = [];
  for (let i = 1; i < words.length; i++) {
    if (words[i] === '-o' || words[i] === '-c') i++;
    else flags.push(words[i]);
  }

  const { loadSchema, renderAll, OUT } = await import('../../scripts/lib/wire.mjs');
  const compile = async (edit) => {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'halvon-args-'));
    cpSync(path.join(root, 'schema'), path.join(dir, 'schema'), { recursive: true });
    if (edit) {
      const file = path.join(dir, 'schema/commands.mjs');
      writeFileSync(file, readFileSync(file, 'utf8').replace(edit.from, edit.to));
    }
    const builtins = JSON.parse(readFileSync(path.join(root, OUT.pageTable), 'utf8')).shellBuiltins;
    const files = await renderAll(await loadSchema(path.join(dir, 'schema')), { root, builtins });
    const header = path.join(dir, 'include/core/generated/command_args.hpp');
    mkdirSync(path.dirname(header), { recursive: true });
    writeFileSync(header, files[OUT.commandArgs]);
    return spawnSync(words[0], [`-I${path.join(dir, 'include')}`, ...flags, '-fsyntax-only', source], {
      cwd: entry.directory,
      encoding: 'utf8',
    });
  };

  const unchanged = await compile(null);
  assert.equal(unchanged.status, 0, unchanged.stderr);
  const renamed = await compile({ from: 'args: { pid: "u32" }', to: 'args: { processId: "u32" }' });
  assert.notEqual(renamed.status, 0);
  assert.match(renamed.stderr, /has no member named .pid./);
  const retyped = await compile({ from: 'args: { language: "string" } }', to: 'args: { language: "u32" } }' });
  assert.notEqual(retyped.status, 0, 'a number where the body takes a text');
});
