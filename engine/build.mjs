// Bundles the engine and everything it imports (the openai client included) into one
// CommonJS file, so the desktop program can run it with a bare `node halvon-engine.js`
// and no node_modules beside it.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { parse } from 'acorn';
import { build } from 'esbuild';

const outfile = 'dist/halvon-engine.js';

// esbuild gives every module that imports a node built-in as a whole (`import * as fs`, or its
// default) a namespace object of its own: a getter per export, made at start. With some seventy
// such imports that was over four thousand getters, and the helper making them ran so often that
// V8 optimised it, which alone brought some 3.5 MB of node's optimising compiler into memory in an
// engine that then sat idle. Each built-in imported by an import statement goes through one shared
// module instead, so its namespace is made once. A `require` of a built-in is left as it is: the
// ones loaded when first needed stay so.
const oneNamespacePerBuiltin = {
  name: 'one-namespace-per-builtin',
  setup(b) {
    b.onResolve({ filter: /^node:/ }, (args) => {
      if (args.kind !== 'import-statement' || args.namespace === 'builtin') return undefined;
      return { path: args.path, namespace: 'builtin' };
    });
    b.onLoad({ filter: /.*/, namespace: 'builtin' }, ({ path }) => {
      const name = JSON.stringify(path);
      return { contents: `export * from ${name};\nexport { default } from ${name};\n`, loader: 'js' };
    });
  },
};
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
  plugins: [oneNamespacePerBuiltin],
});
mkdirSync(dirname(outfile), { recursive: true });
const text = result.outputFiles[0].text;
checkOneNamespacePerBuiltin(text);
writeFileSync(outfile, oneByteSource(text));

// A second namespace of one built-in means an import that went round the shared module (a new
// import form, an esbuild that resolves differently): the build fails rather than bring the
// per-module copies back unnoticed.
function checkOneNamespacePerBuiltin(text) {
  const seen = new Set();
  for (const m of text.matchAll(/__toESM\(require\("(node:[^"]+)"\)/g)) {
    if (seen.has(m[1])) throw new Error(`${outfile}: ${m[1]} is made into a namespace more than once`);
    seen.add(m[1]);
  }
}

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
