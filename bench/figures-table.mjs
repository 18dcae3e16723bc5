#!/usr/bin/env node
// Reads benchmark output on stdin and prints one table of the lines that start with "FIGURE ":
// figure, ours, anchor, ratio, target, met or not, and the highest load average its rounds met. A
// figure whose rounds ran under load or spread too far ("met": null and a "flag") is shown as
// unsure with the reason, never as met.
import { readFileSync } from 'node:fs';

const rows = [];
for (const line of readFileSync(0, 'utf8').split('\n')) {
  if (!line.startsWith('FIGURE ')) continue;
  try {
    rows.push(JSON.parse(line.slice('FIGURE '.length)));
  } catch {
    rows.push({ figure: `(unreadable: ${line.slice(7, 60)})` });
  }
}
const cell = (v) => (v === undefined || v === null ? '' : typeof v === 'number' ? String(Math.round(v * 1000) / 1000) : String(v));
const verdict = (r) => {
  if (r.met === null) return `unsure: ${r.flag ?? 'no verdict'}`;
  return r.met === undefined ? '' : r.met ? 'yes' : 'NO';
};
const head = ['figure', 'ours', 'anchor', 'ratio', 'target', 'met', 'load'];
const table = [head, ...rows.map((r) => [r.figure, r.ours, r.anchor, r.ratio, r.target, verdict(r), r.load].map(cell))];
const widths = head.map((_, i) => Math.max(...table.map((r) => r[i].length)));
for (const r of table) console.log(`| ${r.map((c, i) => c.padEnd(widths[i])).join(' | ')} |`);
if (rows.length === 0) console.log('(no figures reported)');
