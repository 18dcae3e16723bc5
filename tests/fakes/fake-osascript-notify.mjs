#!/usr/bin/env node
// A stand-in for `osascript` in the task-complete notification tests. Appends one JSON line per run
// ({argv, LANG, LC_ALL}) to $FAKE_OSASCRIPT_LOG and then behaves as $FAKE_OSASCRIPT_MODE says:
//   ok                 succeed
//   deny-system-events fail with a message when the script talks to System Events, else succeed
//   fail-silent        fail without a message
import { appendFileSync } from 'node:fs';

const argv = process.argv.slice(2);
if (process.env.FAKE_OSASCRIPT_LOG) {
  appendFileSync(process.env.FAKE_OSASCRIPT_LOG,
    JSON.stringify({ argv, LANG: process.env.LANG, LC_ALL: process.env.LC_ALL }) + '\n');
}
const mode = process.env.FAKE_OSASCRIPT_MODE ?? 'ok';
const script = argv[1] ?? '';
if (mode === 'deny-system-events' && script.includes('System Events')) {
  process.stderr.write('execution error: Not authorised to send Apple events to System Events. (-1743)\n');
  process.exit(1);
}
if (mode === 'fail-silent') process.exit(1);
process.exit(0);
