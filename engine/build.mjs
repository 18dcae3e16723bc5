// Bundles the engine and everything it imports (the openai client included) into one
// CommonJS file, so the desktop program can run it with a bare `node halvon-engine.js`
// and no node_modules beside it.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { parse } from 'acorn';
import { build } from 'esbuild';

const outfile = 'dist/halvon-engine.js';
const result = await build({
  entryPoints: ['src/main.ts'],
  outfile,
  bundle: true,
  platform: 'node',
  target: 'node20',
  format: 'cjs',
  sourcemap: false,
  legalComments: 'none',
  // Without its layout and comments the bundle is a third smaller, and node holds its whole text
  // for as long as the engine runs (some 0.7 MB less of it at rest). Names are kept, so a stack
  // trace still names every function on it.
  minifyWhitespace: true,
  logLevel: 'warning',
  write: false,
});
mkdirSync(dirname(outfile), { recursive: true });
writeFileSync(outfile, oneByteSource(result.outputFiles[0].text));

// Node keeps the bundle's text in the heap for as long as the engine runs (functions compile
// from it when first called), and a single character above U+00FF anywhere in it makes V8 keep
// every character in two bytes. esbuild writes strings, patterns and names in ASCII already; the
// comments it keeps are the only place left, and those are escaped here. Anything else fails the
// build rather than double that memory unnoticed.
function oneByteSource(text) {
  const wide = /[^\u0000-\u00ff]/g;
  if (!wide.test(text)) return text;
  const comments = [];
  parse(text, { ecmaVersion: 'latest', sourceType: 'script', allowHashBang: true, onComment: comments });
  let out = '';
  let at = 0;
  for (const c of comments) {
    out += text.slice(at, c.start) + text.slice(c.start, c.end).replace(wide, (ch) => `\\u${ch.charCodeAt(0).toString(16).padStart(4, '0')}`);
    at = c.end;
  }
  out += text.slice(at);
  const left = out.search(wide);
  if (left >= 0) throw new Error(`${outfile}: a character above U+00FF outside a comment at offset ${left}: ${JSON.stringify(out.slice(left - 40, left + 40))}`);
  return out;
}
