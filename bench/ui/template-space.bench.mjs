// Listing a template space of 500 templates in the real window: each reload scans the library
// roots, reads every TEMPLATE.md through the shell's file commands and parses it. The page
// measures one scan as "halvon:template-library". Anchor from the same run, in interleaved
// rounds with the order flipped: the same number of bare file calls. Medians of BENCH_ROUNDS
// (10) rounds after a warm-up. Target: at most 200 ms.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { startDesktop, tempHome } from '../../tests/e2e/support/webdriver.mjs';
import { figure, interleaved, median } from '../lib/rounds.mjs';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 10);
const COUNT = 500;

function manifest(i) {
  return [
    '---',
    `title: "Template ${i}: weekly \\"report\\""`,
    `description: Description of template ${i}`,
    'author: Bench',
    'inputs:',
    '  - name: data',
    '    label: Data',
    '    type: file',
    '    required: true',
    '    accept: [csv, xlsx]',
    '  - name: focus',
    '    label: Focus',
    '    type: select',
    '    options:',
    '      - value: cost',
    '      - value: time',
    'prompt: |',
    `  Analyse \${data} for template ${i}.`,
    '  Focus on ${focus}.',
    '---',
    '',
    '## 输入说明',
    '',
    'A data file.',
    '',
    '## 流程说明',
    '',
    'Reads, sums, writes.',
    '',
    '## 输出说明',
    '',
    'A report.',
  ].join('\n');
}

const desktop = await startDesktop({ screen: '1600x1000x24' });
const home = tempHome('halvon-bench-templates-');
const session = await desktop.newSession({ home });
try {
  await session.waitForShell();
  const paths = await session.invoke('get_log_paths', {});
  const appHome = paths.ok.appHome;
  for (let i = 0; i < COUNT; i++) {
    const dir = join(appHome, 'templates', `bench-${String(i).padStart(3, '0')}`);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'TEMPLATE.md'), manifest(i));
  }
  await session.execute('localStorage.setItem("halvon-ui", JSON.stringify({ activeMode: "cowork", language: "en" })); location.reload();');
  await session.waitForShell();
  // Found again and clicked again when the page draws the entry anew in between.
  await session.clickOn('[data-testid="template-space-entry"]');
  let cardsShown = 0;
  const scan = async () => {
    const r = await session.executeAsync(`
      const before = performance.getEntriesByName('halvon:template-library').length;
      window.dispatchEvent(new Event('focus'));
      for (let i = 0; i < 400; i++) {
        const list = performance.getEntriesByName('halvon:template-library');
        if (list.length > before) {
          await new Promise((r) => setTimeout(r, 100));
          return { ms: list[list.length - 1].duration, cards: document.querySelectorAll('[data-testid="template-card"]').length };
        }
        await new Promise((r) => setTimeout(r, 25));
      }
      throw new Error('no library scan');
    `);
    if (r.error) throw new Error(r.error);
    cardsShown = r.ok.cards;
    return r.ok.ms;
  };
  // Anchor: the same number of file calls (two per template) with nothing to parse, 32 in
  // flight, as the bare cost of the shell's file commands on this machine now.
  const bareCalls = async () => {
    const r = await session.executeAsync(`
      const paths = Array.from({ length: a[0] * 2 }, (_, i) => a[1] + '/templates/bench-' + String(i % a[0]).padStart(3, '0') + '/TEMPLATE.md');
      const t0 = performance.now();
      let next = 0;
      const worker = async () => { while (next < paths.length) await window.halvonShell.invoke('plugin:fs|exists', { path: paths[next++] }); };
      await Promise.all(Array.from({ length: 32 }, worker));
      return performance.now() - t0;
    `, [COUNT, appHome]);
    if (r.error) throw new Error(r.error);
    return r.ok;
  };
  const samples = await interleaved(
    [
      ['scan', scan],
      ['bare', bareCalls],
    ],
    { rounds: ROUNDS, warmup: 1 },
  );
  const times = samples.scan;
  const anchors = samples.bare;
  console.log(JSON.stringify({ cardsShown }));
  const m = median(times);
  console.log(JSON.stringify({ anchor: 'bare-file-calls', calls: COUNT * 2, medianMs: Math.round(median(anchors) * 10) / 10 }));
  console.log(JSON.stringify({ bench: 'template-space-list', templates: COUNT, rounds: ROUNDS, medianMs: Math.round(m * 10) / 10, minMs: Math.round(Math.min(...times) * 10) / 10, maxMs: Math.round(Math.max(...times) * 10) / 10, targetMs: 200, pass: m <= 200 }));
  figure({ figure: `template space of ${COUNT} templates, one scan (anchor: bare file calls) (ms)`, ours: m, anchor: median(anchors), target: '<= 200 ms', met: m <= 200 });
} finally {
  await session.delete();
  await desktop.stop();
}
