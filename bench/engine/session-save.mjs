#!/usr/bin/env node
// Session save per turn at 10, 1,000, 5,000 and 20,000 messages, every size in every round. One turn saves four times as the
// engine does: the question (flushed to disk), the answer while it streams, its tool call and
// result, and the finished answer (flushed). Measured in interleaved rounds, every size in each:
// - journal: the engine's store; "loop" is the time the four saves hold the event loop,
//   "durable" the time until the turn's records are written and flushed to disk;
// - whole file: the previous way, rewriting the whole session (temporary file, fsync,
//   rename) at each save, all of it on the event loop; for comparison only, in rounds of its own.
// Target: the journal's cost per turn at 5,000 messages is within 2 times its cost at 10.
// Prints one JSON line; exits non-zero when the target is missed.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { bundleStore, conversation, median, round3, text } from './lib/kit.mjs';
import { figure, interleaved } from '../lib/rounds.mjs';

const SIZES = (process.env.BENCH_SAVE_SIZES ?? '10,1000,5000,20000').split(',').map(Number);
const ROUNDS = Number(process.env.BENCH_SAVE_ROUNDS ?? 21);
const { SessionStore, writeJsonAtomic } = await bundleStore();
const home = mkdtempSync(join(tmpdir(), 'halvon-bench-save-'));

try {
  const store = new SessionStore(join(home, 'journal'));
  const sessions = new Map();
  const wholeFile = new Map();
  for (const n of SIZES) {
    const s = store.getOrCreate(`s${n}`, 'code');
    s.messages.push(...conversation(n));
    store.save(s, true);
    sessions.set(n, s);
    wholeFile.set(n, { ...s, id: `w${n}`, messages: conversation(n) });
  }
  await store.flush();

  /** One turn's saves; returns [loop ms, durable ms]. */
  const journalTurn = async (s, i) => {
    const t0 = performance.now();
    let loop = 0;
    const timed = (fn) => {
      const a = performance.now();
      fn();
      loop += performance.now() - a;
    };
    timed(() => {
      s.messages.push({ id: `q${i}`, role: 'user', content: text(200), timestamp: Date.now() });
      store.save(s, true);
    });
    const answer = { id: `r${i}`, role: 'assistant', content: text(300), timestamp: Date.now(), interrupted: true };
    timed(() => {
      s.messages.push(answer);
      store.save(s, false);
    });
    timed(() => {
      answer.content += text(400);
      delete answer.interrupted;
      answer.toolCalls = [{ id: `c${i}`, name: 'Read', args: { file_path: '/work/a.ts' }, status: 'complete' }];
      answer.toolResults = [{ id: `c${i}`, name: 'Read', output: text(1200), isError: false, durationMs: 2 }];
      store.save(s, false);
    });
    timed(() => {
      s.messages.push({ id: `f${i}`, role: 'assistant', content: text(700), timestamp: Date.now() });
      store.save(s, true);
    });
    await store.flush();
    return [loop, performance.now() - t0];
  };
  const wholeFileTurn = (s, i) => {
    const file = join(home, 'whole', `${s.id}.json`);
    const t0 = performance.now();
    s.messages.push({ id: `q${i}`, role: 'user', content: text(200), timestamp: Date.now() });
    writeJsonAtomic(file, s);
    const answer = { id: `r${i}`, role: 'assistant', content: text(300), timestamp: Date.now(), interrupted: true };
    s.messages.push(answer);
    writeJsonAtomic(file, s);
    answer.content += text(400);
    answer.toolCalls = [{ id: `c${i}`, name: 'Read', args: { file_path: '/work/a.ts' }, status: 'complete' }];
    answer.toolResults = [{ id: `c${i}`, name: 'Read', output: text(1200), isError: false, durationMs: 2 }];
    writeJsonAtomic(file, s);
    s.messages.push({ id: `f${i}`, role: 'assistant', content: text(700), timestamp: Date.now() });
    writeJsonAtomic(file, s);
    return performance.now() - t0;
  };

  // Every size in every round, the order flipped each round: a size measured alone, after the
  // others, would meet a different machine (caches, the collector's state, other load). The
  // whole-file turns get rounds of their own: each leaves megabytes of garbage and of freed disk
  // blocks that the next turn measured pays for, and beside the journal's turns that cost grew
  // with the size (5,000 messages after 5,000, 10 after 10), so it fell on the journal's large
  // sizes and not on its anchor.
  const loops = Object.fromEntries(SIZES.map((n) => [n, []]));
  const journal = await interleaved(
    SIZES.map((n) => [
      `durable ${n}`,
      async (r) => {
        const [onLoop, durable] = await journalTurn(sessions.get(n), r);
        if (r >= 0) loops[n].push(onLoop);
        return durable;
      },
    ]),
    { rounds: ROUNDS },
  );
  const whole = await interleaved(
    SIZES.map((n) => [`whole ${n}`, (r) => wholeFileTurn(wholeFile.get(n), r)]),
    { rounds: ROUNDS },
  );
  const s = { ...journal, ...whole };
  const samples = Object.fromEntries(SIZES.map((n) => [n, { loop: loops[n], durable: s[`durable ${n}`], whole: s[`whole ${n}`] }]));
  const perSize = Object.fromEntries(
    SIZES.map((n) => [
      n,
      {
        journalLoopMs: round3(median(samples[n].loop)),
        journalDurableMs: round3(median(samples[n].durable)),
        wholeFileMs: round3(median(samples[n].whole)),
      },
    ]),
  );
  const loopRatio = perSize[5000].journalLoopMs / perSize[10].journalLoopMs;
  const durableRatio = perSize[5000].journalDurableMs / perSize[10].journalDurableMs;
  const result = {
    savePerTurn: perSize,
    ratio5000to10: { journalLoop: round3(loopRatio), journalDurable: round3(durableRatio), wholeFile: round3(perSize[5000].wholeFileMs / perSize[10].wholeFileMs) },
    rounds: ROUNDS,
    target: { ratio5000to10: 2 },
  };
  console.log(JSON.stringify(result));
  figure({ figure: 'session save per turn on the event loop, 5,000 messages (anchor: 10 messages) (ms)', ours: perSize[5000].journalLoopMs, anchor: perSize[10].journalLoopMs, target: '<= 2x', met: loopRatio <= 2 });
  figure({ figure: 'session save per turn to disk, 5,000 messages (anchor: 10 messages) (ms)', ours: perSize[5000].journalDurableMs, anchor: perSize[10].journalDurableMs, target: '<= 2x', met: durableRatio <= 2 });
  process.exitCode = loopRatio <= 2 && durableRatio <= 2 ? 0 : 1;
} finally {
  rmSync(home, { recursive: true, force: true });
}
