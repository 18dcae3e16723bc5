// The facts the log's credential shapes take from a maintained secret-scanning rule set: read out
// of the regular-expression literals of a rule's code, and out of the installed package.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { factsOfCode, scannerFacts } from '../../scripts/lib/credential-facts.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const require = createRequire(path.join(root, 'ui', 'package.json'));

test("a rule's token prefixes, bodies and key labels are read from its patterns", () => {
  const code = String.raw`
    const lodash = /^\[object .+?Constructor\]$/;
    const url = /https?:\/\/(.{1,256}):x-oauth-basic@github.com\//g;
    const authToken = /_authToken=([^$].*)/g;
    const aws = /\b(A3T[A-Z0-9]|AKIA|ASIA)[A-Z0-9]{16}\b/g;
    const classic = /(?<!\p{L})(?<type>ghp|gho)_[A-Za-z0-9_]{36}(?![A-Za-z0-9_])/gu;
    const installation = /(?<!\p{L})(?<type>ghs|gho)_[0-9]{1,20}_[A-Za-z0-9_-]{1,1000}/gu;
    const slack = /\b(?:xoxb|xoxp)-(?:\d-)?(?:[a-zA-Z0-9]{1,40}-)+[a-zA-Z0-9]{1,40}\b/g;
    const note = "/not a pattern/";
    const key = /-----BEGIN[ ]?(?:(?:RSA|PGP) )?PRIVATE KEY(?: BLOCK)?-----/gm;
  `;
  assert.deepEqual(factsOfCode(code, require), {
    tokenPrefixes: [
      { prefix: 'AKIA', body: '[A-Z0-9]', min: 16 },
      { prefix: 'ASIA', body: '[A-Z0-9]', min: 16 },
      { prefix: 'ghp_', body: '[A-Za-z0-9_]', min: 36 },
      { prefix: 'gho_', body: '[A-Za-z0-9_]', min: 36 },
      { prefix: 'ghs_', body: '[0-9]', min: 1 },
      { prefix: 'xoxb-', body: '', min: 0 },
      { prefix: 'xoxp-', body: '', min: 0 },
    ],
    privateKeyLabelEndings: ['', ' BLOCK'],
  });
});

test('the installed rule set gives the prefixes of the common providers', () => {
  const { facts } = scannerFacts(require);
  const prefixes = facts.tokenPrefixes.map((p) => p.prefix);
  for (const prefix of ['ghp_', 'github_pat_', 'glpat-', 'hf_', 'npm_', 'xoxb-', 'AKIA', 'sk_live_'])
    assert.ok(prefixes.includes(prefix), prefix);
  assert.deepEqual(facts.privateKeyLabelEndings, ['', ' BLOCK']);
});
