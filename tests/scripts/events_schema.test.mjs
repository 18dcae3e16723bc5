// The engine's events are declared once (schema/): a copy that lags its source fails the check,
// and a payload field dropped from the declaration fails the engine's type check at the line that
// still sends it. The type check runs in memory over the real sources, with the one file changed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { EVENT_SOURCES, EVENT_TARGET_DIRS, eventFiles, syncEventFiles } from '../../scripts/wire/events.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ts = createRequire(path.join(root, 'engine', 'package.json'))('typescript');

// A field the engine sends and the page reads: the compaction's summary text.
const FIELD = '    summary: string;\n';

/** A copy of the sources and the checked-in copies, with `schema/events.ts` as `events` says. */
function plantedRoot(events) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'halvon-events-schema-'));
  for (const source of Object.values(EVENT_SOURCES)) {
    mkdirSync(path.dirname(path.join(dir, source)), { recursive: true });
    cpSync(path.join(root, source), path.join(dir, source));
  }
  for (const target of EVENT_TARGET_DIRS) cpSync(path.join(root, target), path.join(dir, target), { recursive: true });
  symlinkSync(path.join(root, 'ui', 'node_modules'), path.join(dir, 'ui', 'node_modules'));
  cpSync(path.join(root, '.prettierrc.json'), path.join(dir, '.prettierrc.json'));
  writeFileSync(path.join(dir, 'schema', 'events.ts'), events);
  return dir;
}

test('the checked-in copies match their source, and a changed source makes them stale', async () => {
  assert.deepEqual(await syncEventFiles(root, { check: true }), []);
  const source = readFileSync(path.join(root, 'schema', 'events.ts'), 'utf8');
  assert.ok(source.includes(FIELD));
  const planted = plantedRoot(source.replace(FIELD, ''));
  const stale = (await syncEventFiles(planted, { check: true })).map((p) => path.relative(planted, p));
  assert.deepEqual(stale.sort(), EVENT_TARGET_DIRS.map((d) => path.join(d, 'events.ts')).sort());
});

test("a payload field dropped from the schema fails the engine's type check where it is sent", async () => {
  const source = readFileSync(path.join(root, 'schema', 'events.ts'), 'utf8');
  const planted = plantedRoot(source.replace(FIELD, ''));
  const generated = await eventFiles(planted);
  const engineEvents = path.join(root, 'engine', 'src', 'protocol', 'generated', 'events.ts');
  const plantedText = generated[path.join(planted, 'engine', 'src', 'protocol', 'generated', 'events.ts')];

  const configFile = path.join(root, 'engine', 'tsconfig.json');
  const { config } = ts.readConfigFile(configFile, ts.sys.readFile);
  const parsed = ts.parseJsonConfigFileContent(config, ts.sys, path.dirname(configFile));
  const diagnosticsWith = (text) => {
    const host = ts.createCompilerHost(parsed.options);
    host.getCurrentDirectory = () => path.dirname(configFile);
    const readFile = host.readFile.bind(host);
    host.readFile = (file) => (path.resolve(file) === engineEvents ? text : readFile(file));
    const getSourceFile = host.getSourceFile.bind(host);
    host.getSourceFile = (file, language, onError) =>
      path.resolve(file) === engineEvents
        ? ts.createSourceFile(file, text, language)
        : getSourceFile(file, language, onError);
    const program = ts.createProgram({ rootNames: parsed.fileNames, options: parsed.options, host });
    return ts.getPreEmitDiagnostics(program).map((d) => ({
      file: d.file ? path.relative(root, d.file.fileName) : '',
      message: ts.flattenDiagnosticMessageText(d.messageText, '\n'),
    }));
  };

  // The engine's own suite type-checks the real declarations; here every error is the planted one.
  const errors = diagnosticsWith(plantedText);
  assert.ok(errors.length > 0);
  assert.deepEqual(
    errors.filter((e) => e.file !== path.join('engine', 'src', 'handlers', 'compact.ts') || !/summary/.test(e.message)),
    [],
  );
});
