// The wire schema: a change on one side only fails `make test`. Each case plants one fault in a
// copy of the schema and expects the generator's check to refuse it; a page call that sends what
// a command does not read, or of the wrong type, does not compile, and neither does a page that
// reads a field its answer does not have.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const noBuild = path.join(os.tmpdir(), 'halvon-no-build');
const ui = path.join(root, 'ui');

function schemaCopy(edit) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'halvon-schema-'));
  cpSync(path.join(root, 'schema'), dir, { recursive: true });
  if (edit) {
    const file = path.join(dir, edit.file);
    const text = readFileSync(file, 'utf8');
    const changed = text.replace(edit.from, edit.to);
    assert.notEqual(changed, text, `${edit.file} has ${edit.from}`);
    writeFileSync(file, changed);
  }
  return dir;
}

// Every generated file for a copy of the schema with one edit.
async function renderedWith(edit) {
  const { loadSchema, renderAll, OUT } = await import('../../scripts/lib/wire.mjs');
  const builtins = JSON.parse(readFileSync(path.join(root, OUT.pageTable), 'utf8')).shellBuiltins;
  return { OUT, files: await renderAll(await loadSchema(schemaCopy(edit)), { root, builtins }) };
}

function checkWith(edit) {
  const dir = schemaCopy(edit);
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
    name: 'an answer that is declared as left out',
    edit: { file: 'commands.mjs', from: 'answer: "RendererFsStat"', to: 'answer: "RendererFsStat?"' },
    says: /renderer_fs_stat", answer: .*"T \| null"/,
  },
  {
    name: 'an argument that is declared as null',
    edit: { file: 'commands.mjs', from: 'args: { pid: "u32" }', to: 'args: { pid: "u32 | null" }' },
    says: /stop_process", pid: an argument that may be left out is written "T\?"/,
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

const tsc = (project) =>
  spawnSync(path.join(ui, 'node_modules/.bin/tsc'), ['-p', project], { encoding: 'utf8' });

test('a page call that leaves out, renames or mistypes an argument, or misreads its answer, does not compile', () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'halvon-calls-'));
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
      'const picked: Promise<string | null> = shellInvoke("pick_native_directory", { language: "en" });',
      'void picked;',
      'const stat = await invokeCommand("renderer_fs_stat", { path: "/a" });',
      'const size: number | undefined = stat?.size;',
      'void size;',
      ...[
        'invokeCommand("delete_job", {})',
        'invokeCommand("delete_job")',
        'invokeCommand("delete_job", { id: 42 })',
        'invokeCommand("delete_job", { jobId: "j1" })',
        'invokeCommand("list_jobs", { id: "j1" })',
        'invokeCommand("renderer_fs_allow_paths", { items: [{ path: "/a", recursive: "yes" }] })',
        'shellInvoke("stop_process", { pid: "1" })',
        'invokeCommand("no_such_command")',
        'stat?.mtime',
        '(await shellInvoke("renderer_fs_exists", { path: "/a" })).length',
        'shellInvoke("get_log_paths").then((p) => p.logFile)',
        'invokeCommand<"get_api_key", number>("get_api_key")',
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
  const run = tsc(path.join(dir, 'tsconfig.json'));
  assert.equal(run.status, 0, run.stdout + run.stderr);
});

test("a key renamed in the schema fails the engine's type check where a handler reads it", async () => {
  const from = 'name: "soul_write", mode: "async", owner: "session", forward: {}, args: { text: "string" }';
  const { OUT, files } = await renderedWith({ file: 'commands.mjs', from, to: from.replace('text:', 'soul:') });

  // The engine's sources with only their generated method types taken from the changed schema.
  const engine = mkdtempSync(path.join(os.tmpdir(), 'halvon-engine-'));
  cpSync(path.join(root, 'engine/src'), path.join(engine, 'src'), { recursive: true });
  writeFileSync(path.join(engine, OUT.engineMethods.replace(/^engine\//, '')), files[OUT.engineMethods]);
  symlinkSync(path.join(root, 'engine/node_modules'), path.join(engine, 'node_modules'), 'dir');
  writeFileSync(
    path.join(engine, 'tsconfig.json'),
    JSON.stringify({ extends: path.join(root, 'engine/tsconfig.json'), include: ['src/**/*.ts'] }),
  );
  const tsc = path.join(root, 'engine/node_modules/typescript/bin/tsc');
  const run = spawnSync(process.execPath, [tsc, '--noEmit', '-p', engine], { cwd: engine, encoding: 'utf8' });
  assert.equal(run.status, 2, run.stdout + run.stderr);
  // The one fault is the soul handler's read; the rest of the copy compiles as it is.
  const read = /^src\/memory\/handlers\.ts\(\d+,\d+\): error TS2345: Argument of type '"text"'[^\n]*$/;
  assert.match(run.stdout.trim(), read);
});

test('the page does not compile once an answer it reads loses a field', async () => {
  const { OUT, files } = await renderedWith({
    file: 'commands.mjs',
    from: 'isDirectory: "boolean", size: "u64"',
    to: 'isDirectory: "boolean", bytes: "u64"',
  });
  const page = mkdtempSync(path.join(os.tmpdir(), 'halvon-page-'));
  for (const part of ['platform', 'transport', 'stores', 'sync', 'views', 'app', 'tsconfig.json'])
    cpSync(path.join(ui, part), path.join(page, part), { recursive: true });
  symlinkSync(path.join(ui, 'node_modules'), path.join(page, 'node_modules'));
  writeFileSync(path.join(page, OUT.pageCommands.replace(/^ui\//, '')), files[OUT.pageCommands]);
  const run = tsc(path.join(page, 'tsconfig.json'));
  assert.notEqual(run.status, 0, 'the page still compiles');
  assert.match(run.stdout, /stores\/attachmentFiles\.ts.*Property 'size' does not exist on type 'RendererFsStat'/);
});

test('a native body that reads an argument the schema renamed does not compile', async (t) => {
  const build = [process.env.HALVON_BUILD_DIR, path.join(root, 'build'), path.join(root, 'build-asan')]
    .filter(Boolean)
    .find((dir) => existsSync(path.join(dir, 'compile_commands.json')));
  if (!build) return t.skip('no configured native build');
  const source = path.join(root, 'src/platform/commands.cpp');
  // A unity build names the generated file that includes the source; its flags are the source's.
  const entries = JSON.parse(readFileSync(path.join(build, 'compile_commands.json'), 'utf8'));
  const entry =
    entries.find((e) => path.resolve(e.directory, e.file) === source) ??
    entries.find(
      (e) =>
        /\/Unity\/unity_\d+_cxx\.cxx$/.test(e.file) &&
        readFileSync(path.resolve(e.directory, e.file), 'utf8').includes(`#include "${source}"`),
    );
  assert.ok(entry, 'the build compiles src/platform/commands.cpp');
  const words = entry.arguments ?? entry.command.split(' ').filter(Boolean);
  const flags = [];
  for (let i = 1; i < words.length; i++) {
    if (words[i] === '-o' || words[i] === '-c') i++;
    else flags.push(words[i]);
  }

  const compile = async (edit) => {
    const { OUT, files } = await renderedWith(edit && { file: 'commands.mjs', ...edit });
    const include = mkdtempSync(path.join(os.tmpdir(), 'halvon-args-'));
    const header = path.join(include, 'core/generated/command_args.hpp');
    mkdirSync(path.dirname(header), { recursive: true });
    writeFileSync(header, files[OUT.commandArgs]);
    return spawnSync(words[0], [`-I${include}`, ...flags, '-fsyntax-only', source], {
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
