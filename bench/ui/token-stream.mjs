// Streams 2,000 token events into one conversation of the built page (headless Chromium, stub
// shell) and reports the main thread's work per animation frame from a Chrome trace.
// Run: cd ui && npm run build && node ../bench/ui/token-stream.mjs
import { startServer, launchBrowser, openPage, emit, waitFor } from "../../ui/tests/browser/harness.mjs";

const TOKENS = 2000;
const RATE_PER_MS = 1; // 1,000 tokens a second: far above a model's usual pace
const FRAME_MS = 1000 / 60;

function makeTokens() {
  const words = "the engine streams each token to the page which appends it to the turn and renders markdown as it grows".split(" ");
  const out = [];
  for (let i = 0; i < TOKENS; i++) {
    let t = words[i % words.length];
    if (i % 37 === 0) t = "**" + t + "**";
    if (i % 53 === 0) t = "`" + t + "`";
    out.push(t + (i % 90 === 89 ? ".\n\n" : " "));
  }
  return out;
}

async function readTrace(cdp) {
  const done = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.end");
  const { stream } = await done;
  let data = "";
  for (;;) {
    const chunk = await cdp.send("IO.read", { handle: stream });
    data += chunk.base64Encoded ? Buffer.from(chunk.data, "base64").toString("utf8") : chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send("IO.close", { handle: stream });
  const parsed = JSON.parse(data);
  return Array.isArray(parsed) ? parsed : parsed.traceEvents;
}

// Work is the main thread's CPU time inside each task (the trace's thread duration), which does
// not count time the thread spent waiting for a CPU on a busy machine; wall time is printed too.
function perFrameWork(events, field = "tdur") {
  const mainThread = events.find((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain" &&
    events.some((x) => x.name === "TimeStamp" && x.args?.data?.message === "bench-start" && x.pid === e.pid && x.tid === e.tid));
  if (!mainThread) throw new Error("renderer main thread not found in the trace");
  const onMain = events.filter((e) => e.pid === mainThread.pid && e.tid === mainThread.tid);
  const stamp = (m) => onMain.find((e) => e.name === "TimeStamp" && e.args?.data?.message === m).ts / 1000;
  const start = stamp("bench-start");
  const end = stamp("bench-end");
  const tasks = onMain.filter((e) => e.ph === "X" && (e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask"));
  // Nested task events would count twice: keep only top-level ones.
  tasks.sort((a, b) => a.ts - b.ts);
  const top = [];
  let lastEnd = -Infinity;
  for (const t of tasks) {
    if (t.ts >= lastEnd) {
      top.push(t);
      lastEnd = t.ts + (t.dur ?? 0);
    }
  }
  const frames = Math.max(1, Math.ceil((end - start) / FRAME_MS));
  const work = new Array(frames).fill(0);
  for (const t of top) {
    const s = t.ts / 1000;
    const wall = (t.dur ?? 0) / 1000;
    const busy = field === "dur" ? wall : (t.tdur ?? t.dur ?? 0) / 1000;
    // Spread the task's CPU time evenly over its wall span.
    const scale = wall > 0 ? busy / wall : 0;
    const e = s + wall;
    for (let f = Math.max(0, Math.floor((s - start) / FRAME_MS)); f < frames; f++) {
      const fs = start + f * FRAME_MS;
      const fe = fs + FRAME_MS;
      if (fs >= e) break;
      work[f] += Math.max(0, Math.min(e, fe) - Math.max(s, fs)) * scale;
    }
  }
  const sorted = [...work].sort((a, b) => a - b);
  const q = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  return { frames, durationMs: end - start, median: q(0.5), p95: q(0.95), max: sorted[sorted.length - 1], total: work.reduce((a, b) => a + b, 0) };
}

const { server, url } = await startServer();
const { browser, cleanup } = await launchBrowser();
let exitCode = 0;
try {
  const { page } = await openPage(browser, url, {
    storage: { "halvon-ui": JSON.stringify({ activeMode: "chat", language: "en" }) },
  });
  await page.fill('[data-testid="composer-input"]', "Write a long answer");
  await page.press('[data-testid="composer-input"]', "Enter");
  await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message"));
  const sessionId = await page.evaluate(() => window.__invokes.find((i) => i.cmd === "send_message").args.sessionId);
  const tokens = makeTokens();
  const expected = tokens.join("");

  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Tracing.start", { categories: "toplevel,devtools.timeline", transferMode: "ReturnAsStream" });
  await page.evaluate(([sid, toks, rate]) => new Promise((resolve) => {
    console.timeStamp("bench-start");
    const t0 = performance.now();
    let i = 0;
    const tick = () => {
      const due = Math.min(toks.length, Math.floor((performance.now() - t0) * rate) + 1);
      while (i < due) window.__emit("sidecar:token", { sessionId: sid, text: toks[i++] });
      if (i < toks.length) setTimeout(tick, 1);
      else requestAnimationFrame(() => requestAnimationFrame(() => { console.timeStamp("bench-end"); resolve(); }));
    };
    tick();
  }), [sessionId, tokens, RATE_PER_MS]);
  const events = await readTrace(cdp);
  const stats = perFrameWork(events, "tdur");
  const wallStats = perFrameWork(events, "dur");

  const norm = (s) => s.replace(/[`*]/g, "").replace(/\s+/g, " ").trim();
  const streamed = await page.evaluate(() => document.querySelector('[data-testid="streaming-message"]').innerText);
  await emit(page, "sidecar:complete", { sessionId, reason: "success" });
  await waitFor(page, () => !document.querySelector('[data-testid="streaming-message"]'));
  const final = await page.evaluate(() => document.querySelector('[data-testid="assistant-message"]').innerText);
  const streamMatches = norm(streamed) === norm(expected);
  const finalMatches = norm(final).replace(/ ?Copy$/, "") === norm(expected);

  console.log(`tokens: ${TOKENS} at ${RATE_PER_MS * 1000}/s, ${expected.length} characters`);
  console.log(`stream window: ${stats.durationMs.toFixed(0)} ms, ${stats.frames} frames`);
  console.log(`main-thread work per frame (CPU): median ${stats.median.toFixed(2)} ms, p95 ${stats.p95.toFixed(2)} ms, max ${stats.max.toFixed(2)} ms, total ${stats.total.toFixed(0)} ms`);
  console.log(`main-thread busy per frame (wall): median ${wallStats.median.toFixed(2)} ms, p95 ${wallStats.p95.toFixed(2)} ms, total ${wallStats.total.toFixed(0)} ms`);
  console.log(`last streamed frame matches the assembled text: ${streamMatches}`);
  console.log(`final render matches the assembled text: ${finalMatches}`);
  const ok = stats.median <= 16 && streamMatches && finalMatches;
  console.log(ok ? "PASS: median <= 16 ms per frame and the render matches" : "FAIL");
  exitCode = ok ? 0 : 1;
} finally {
  await cleanup();
  server.close();
}
process.exit(exitCode);
