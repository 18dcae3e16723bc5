// Bundles the engine and everything it imports (the openai client included) into one
// CommonJS file, so the desktop program can run it with a bare `node halvon-engine.js`
// and no node_modules beside it.
import { build } from 'esbuild';

await build({
  entryPoints: ['src/main.ts'],
  outfile: 'dist/halvon-engine.js',
  bundle: true,
  platform: 'node',
  target: 'node20',
  format: 'cjs',
  sourcemap: false,
  legalComments: 'none',
  logLevel: 'warning',
});
