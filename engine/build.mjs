// Bundles the engine and everything it imports into CommonJS files in dist/, so the desktop
// program can run it with a bare `node halvon-engine.js` and no node_modules beside it. The parts
// the engine loads only when first needed (the openai client with the first model request, the
// MCP SDK with the first server reached) are files of their own beside it: node then reads and
// parses at start only what start-up runs, less than half of the text (some 30 ms of a one-core
// start, and node holds the text of every file it ran for the engine's whole life).
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { parse } from 'acorn';
import { build } from 'esbuild';

const outdir = 'dist';
// Each output and its entry point; the main file requires the others as `./<name>.js`, which node
// resolves beside it.
const outputs = {
  'halvon-engine': 'src/main.ts',
  'halvon-engine-openai': 'src/model/openaiParts.ts',
  'halvon-engine-mcp': 'src/mcp/sdkParts.ts',
};
const partOf = { openaiParts: 'halvon-engine-openai', sdkParts: 'halvon-engine-mcp' };

// `require("./openaiParts")` and `require("./sdkParts")` in the engine become requires of the part
// files, which are built on their own.
const partsBeside = {
  name: 'parts-beside',
  setup(b) {
    b.onResolve({ filter: /^\.\/(openaiParts|sdkParts)$/ }, (args) => {
      if (args.kind !== 'require-call') throw new Error(`${args.importer}: ${args.path} is loaded with require() only, when first needed`);
      return { path: `./${partOf[args.path.slice(2)]}.js`, external: true };
    });
  },
};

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
  entryPoints: Object.entries(outputs).map(([out, entry]) => ({ in: entry, out })),
  outdir,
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
  plugins: [partsBeside, oneNamespacePerBuiltin],
});
rmSync(outdir, { recursive: true, force: true });
mkdirSync(outdir, { recursive: true });
for (const file of result.outputFiles) {
  const outfile = join(outdir, basename(file.path));
  checkOneNamespacePerBuiltin(outfile, file.text);
  writeFileSync(outfile, oneByteSource(outfile, file.text));
}

// A second namespace of one built-in means an import that went round the shared module (a new
// import form, an esbuild that resolves differently): the build fails rather than bring the
// per-module copies back unnoticed.
function checkOneNamespacePerBuiltin(outfile, text) {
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
function oneByteSource(outfile, text) {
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
