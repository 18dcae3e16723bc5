// The first-run wizard, the display picker of the computer-use composer and the suggestion slash
// commands in the built page, against a stub shell.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, withCheckedPage, emit, invokes, waitFor, settled } from "./harness.mjs";

const env = useBrowser(before, after);

const withPage = (setup, fn) => withCheckedPage(env, setup, fn);

const DAY = 24 * 3600 * 1000;
const candidate = (name, extra = {}) => ({
  name,
  path: `/home/u/${name}`,
  primary_count: 4,
  secondary_count: 1,
  dominant_type: ".xlsx",
  most_recent_mtime_ms: Date.now() - 3 * DAY,
  ...extra,
});

// A window of 2400 x 1600 physical pixels at scale 2 on a 3840 x 2160 work area.
function stubWindow(scan) {
  window.__responders["plugin:window|inner_size"] = () => ({ width: 2400, height: 1600 });
  window.__responders["plugin:window|scale_factor"] = () => 2;
  window.__responders["plugin:window|current_monitor"] = () => ({
    workArea: { size: { width: 3840, height: 2160 } },
    scaleFactor: 2,
  });
  window.__responders.scan_workspace_folders = () => scan.candidates;
  window.__responders.select_workspace_folders = () => {
    if (scan.pick) setTimeout(() => window.__emit("sidecar:workspaceFoldersSelected", scan.pick), 50);
    return null;
  };
}

const step = (page) => page.getAttribute('[data-testid="onboarding-wizard"]', "data-step");
// The window's sizing calls, newest last (the sign-in gate sizes the window too, before the wizard).
const sizing = (page) =>
  page.evaluate(() =>
    window.__invokes
      .filter((i) => /^plugin:window\|(set_min_size|set_size|center)$/.test(i.cmd))
      .map((i) => [i.cmd.split("|")[1], i.args.value?.Logical ?? null]),
  );

test("a new user goes through the five steps once: language, profession, personality, scanned folder, demo task", async () => {
  const scan = {
    candidates: [candidate("Budgets"), candidate("Reports", { most_recent_mtime_ms: null }), candidate("Old")],
    pick: { results: [{ path: "/home/u/Reports", why: "Fresh quarterly reports" }, { path: "/home/u/elsewhere/Q4" }], source: "fallback" },
  };
  await withPage({ firstRun: true, storage: { "halvon-ui": JSON.stringify({ language: "en" }) }, init: stubWindow, initArg: scan }, async (page) => {
    await waitFor(page, () => !!document.querySelector('[data-testid="onboarding-wizard"]'));
    assert.equal(await step(page), "language");
    await page.waitForFunction(() => window.__invokes.filter((i) => i.cmd === "plugin:window|center").length >= 3);
    await settled(page);
    assert.deepEqual((await sizing(page)).slice(-3), [["set_min_size", { width: 900, height: 660 }], ["set_size", { width: 900, height: 660 }], ["center", null]]);

    await page.click('[data-testid="onboarding-language-en"]');
    assert.equal(await step(page), "profession");
    assert.deepEqual((await invokes(page, "set_config")).find((i) => i.args.key === "language").args, { key: "language", value: "en" });

    await page.click('[data-testid="onboarding-back"]');
    assert.equal(await step(page), "language");
    await page.click('[data-testid="onboarding-language-en"]');
    await page.click('[data-testid="onboarding-profession-analyst"]');
    assert.equal(await step(page), "personality");

    // The field stops at 500 characters; what is saved is trimmed.
    await page.fill('[data-testid="onboarding-soul"]', "x".repeat(600));
    assert.equal(await page.textContent('[data-testid="onboarding-soul-count"]'), "500/500");
    await page.fill('[data-testid="onboarding-soul"]', "  Short answers, please.  ");
    await page.click('[data-testid="onboarding-soul-save"]');
    assert.equal(await step(page), "workspace");
    assert.deepEqual((await invokes(page, "soul_write"))[0].args, { text: "Short answers, please." });

    await page.click('[data-testid="onboarding-scan"]');
    await waitFor(page, () => document.querySelectorAll('[data-testid="onboarding-folder"]').length === 2);
    const [asked] = await invokes(page, "scan_workspace_folders");
    assert.deepEqual(asked.args.input, { primary_exts: [".xlsx", ".csv", ".pdf", ".md"], secondary_exts: [".pptx", ".ipynb"], scan_cloud: false });
    const [picked] = await invokes(page, "select_workspace_folders");
    assert.equal(picked.args.folders.length, 3);
    assert.deepEqual([picked.args.profession, picked.args.maxResults], [{ id: "analyst", custom: null }, 3]);
    const cards = await page.locator('[data-testid="onboarding-folder"]').allInnerTexts();
    assert.match(cards[0], /Reports[\s\S]*Fresh quarterly reports/);
    assert.match(cards[1], /^Q4/, "a folder the scan did not list is named by its last segment");
    assert.match(await page.textContent('[data-testid="toast"]'), /by their files alone/);

    await page.locator('[data-testid="onboarding-folder"]').first().click();
    assert.equal(await step(page), "demo");
    assert.deepEqual((await invokes(page, "set_work_dir"))[0].args, { path: "/home/u/Reports" });

    await page.locator('[data-testid="demo-task"]').first().click();
    await waitFor(page, () => !document.querySelector('[data-testid="onboarding-wizard"]'));
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message"));
    const [sent] = await invokes(page, "send_message");
    assert.match(sent.args.message ?? sent.args.text ?? JSON.stringify(sent.args), /Find three hot stories/);
    const sessionCalls = (await invokes(page, "set_work_dir")).slice(1);
    assert.equal(sessionCalls[0].args.path, "/home/u/Reports");
    assert.equal(sessionCalls[0].args.sessionId, sent.args.sessionId, "the task runs in the onboarding session");
    assert.equal(await page.evaluate(() => localStorage.getItem("halvon_onboarded")), "true");
    await waitFor(page, () => JSON.parse(localStorage.getItem("halvon-ui") || "{}").tourPhase === "executing");
    await waitFor(page, () => !!document.querySelector('[data-testid="tour-narration"]'));

    // Back to the size it had (1200 x 800 logical), the app's minimum restored.
    await page.waitForFunction(() => {
      const last = window.__invokes.filter((i) => i.cmd.startsWith("plugin:window|set_")).pop();
      return last?.args.value?.Logical?.width === 1200;
    });
    assert.deepEqual((await sizing(page)).slice(-3, -1), [["set_min_size", { width: 960, height: 640 }], ["set_size", { width: 1200, height: 800 }]]);
  });
});

test("a scan that finds nothing says where it looked", async () => {
  const scan = { candidates: [] };
  await withPage({ firstRun: true, storage: { "halvon-ui": JSON.stringify({ language: "en" }) }, init: stubWindow, initArg: scan }, async (page) => {
    await waitFor(page, () => !!document.querySelector('[data-testid="onboarding-wizard"]'));
    await page.click('[data-testid="onboarding-language-en"]');
    await page.click('[data-testid="onboarding-profession-analyst"]');
    await page.click('[data-testid="onboarding-soul-save"]');
    await page.click('[data-testid="onboarding-scan"]');
    await page.waitForSelector('[data-testid="onboarding-no-results"]');
    assert.match(await page.textContent('[data-testid="onboarding-scan-where"]'), /Desktop, Documents and Downloads/);
  });
});

test("skipping on the profession step opens no session; a scan cancelled during the smart pick ignores the late answer", async () => {
  const scan = { candidates: [candidate("Budgets"), candidate("Reports")], pick: null };
  await withPage({ firstRun: true, storage: { "halvon-ui": JSON.stringify({ language: "en" }) }, init: stubWindow, initArg: scan }, async (page) => {
    await page.click('[data-testid="onboarding-language-en"]');
    await page.click('[data-testid="onboarding-profession-finance"]');
    await page.click('[data-testid="onboarding-soul-save"]');
    await page.click('[data-testid="onboarding-scan"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "select_workspace_folders"));
    // The smart pick is still waiting for its answer: the top bar stays hidden meanwhile.
    await waitFor(page, () => !document.querySelector('[data-testid="onboarding-skip"]'));
    await page.click('[data-testid="understand-cancel"]');
    await waitFor(page, () => !!document.querySelector('[data-testid="onboarding-scan"]'));
    await emit(page, "sidecar:workspaceFoldersSelected", { results: [{ path: "/home/u/Reports" }], source: "model" });
    await settled(page);
    assert.equal(await page.locator('[data-testid="onboarding-folder"]').count(), 0);

    await page.click('[data-testid="onboarding-back"]');
    await page.click('[data-testid="onboarding-back"]');
    assert.equal(await step(page), "profession");
    await page.click('[data-testid="onboarding-skip"]');
    await waitFor(page, () => !document.querySelector('[data-testid="onboarding-wizard"]'));
    await waitFor(page, () => JSON.parse(localStorage.getItem("halvon-ui") || "{}").tourPhase === "skipped");
    assert.equal((await invokes(page, "new_chat")).length, 0);
    assert.equal(await page.locator('[data-testid="demo-tour"]').count(), 0);
  });
});

function stubMonitors() {
  const m = (name, x, width, height) => ({ name, position: { x, y: 0 }, size: { width, height }, scaleFactor: 1 });
  window.__responders["plugin:window|available_monitors"] = () => [m("DP-1", 0, 1920, 1080), m("HDMI-1", 1920, 2560, 1440)];
  window.__responders["plugin:window|current_monitor"] = () => m("HDMI-1", 1920, 2560, 1440);
  window.__responders["plugin:window|primary_monitor"] = () => m("DP-1", 0, 1920, 1080);
}

test("the cloud display picker lists the monitors, picks the current one and sends a choice", async () => {
  const storage = {
    "halvon-ui": JSON.stringify({ activeMode: "cua", language: "en", cuaProvider: "saas", saasCUADisplayId: "5,5,5,5" }),
    "halvon-feature-flags": JSON.stringify({ "cua.saas": true }),
  };
  await withPage({ storage, init: stubMonitors }, async (page) => {
    await waitFor(page, () => document.querySelectorAll('[data-testid="cua-display"] option').length === 2);
    const options = await page.locator('[data-testid="cua-display"] option').allInnerTexts();
    assert.deepEqual(options, ["HDMI-1 (current) 2560x1440", "DP-1 (primary) 1920x1080"]);
    // The stored display is gone: the current one is chosen, stored and sent.
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "set_config" && i.args.key === "saasCUADisplayId"));
    assert.equal(await page.inputValue('[data-testid="cua-display"]'), "1920,0,2560,1440");
    await page.selectOption('[data-testid="cua-display"]', "0,0,1920,1080");
    await page.selectOption('[data-testid="cua-saas-mode"]', "process");
    // The start-up sync sends the stored settings too (with a trace id); these are the picker's own.
    const sent = (await invokes(page, "set_config")).map((i) => i.args).filter((a) => /^saasCUA/.test(a.key) && !a.traceId);
    assert.deepEqual(sent, [
      { key: "saasCUADisplayId", value: "1920,0,2560,1440" },
      { key: "saasCUADisplayId", value: "0,0,1920,1080" },
      { key: "saasCUAMode", value: "process" },
    ]);
  });
});

test("a local run's execution mode is chosen from the composer's menu", async () => {
  const storage = { "halvon-ui": JSON.stringify({ activeMode: "cua", language: "en", cuaMode: "fast" }) };
  await withPage({ storage }, async (page) => {
    assert.equal(await page.locator('[data-testid="cua-cloud-controls"]').count(), 0);
    await page.click('[data-testid="cua-mode-button"]');
    await page.click('[data-testid="cua-mode-general"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "set_config" && i.args.key === "cuaMode"));
    assert.deepEqual((await invokes(page, "set_config")).find((i) => i.args.key === "cuaMode").args, { key: "cuaMode", value: "general" });
    assert.equal(await page.locator('[data-testid="cua-mode-general"]').count(), 0, "the menu closes");
    assert.match(await page.textContent('[data-testid="cua-mode-button"]'), /General/);
  });
});

test("/suggest flips the workspace's suggestions and /deep-suggest arms the engine and sends the analysis", async () => {
  const storage = { "halvon-ui": JSON.stringify({ activeMode: "cowork", language: "en", workDir: "/home/u/work" }) };
  await withPage({ storage }, async (page) => {
    const run = async (text) => {
      await page.fill('[data-testid="composer-input"]', text);
      await page.press('[data-testid="composer-input"]', "Enter");
    };
    await run("/suggest");
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "suggest_actions"));
    assert.equal((await invokes(page, "suggest_actions"))[0].args.workspace, "/home/u/work");
    assert.equal(await page.getAttribute('[data-testid="suggest-button"]', "aria-pressed"), "true");
    await run("/suggest");
    await waitFor(page, () => document.querySelector('[data-testid="suggest-button"]').getAttribute("aria-pressed") === "false");
    assert.equal((await invokes(page, "send_message")).length, 0, "/suggest sends nothing");

    await run("/deep-suggest focus on invoices");
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message"));
    const [sent] = await invokes(page, "send_message");
    const body = JSON.stringify(sent.args);
    assert.match(body, /\/home\/u\/work\/\.halvon\/WORKSPACE\.md/);
    assert.match(body, /Additional context from user: focus on invoices/);
    assert.doesNotMatch(body, /\{WORKSPACE\}/);
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "arm_deep_suggest"));
    const armed = await invokes(page, "arm_deep_suggest");
    assert.deepEqual(armed.map((a) => a.args), [{ sessionId: sent.args.sessionId, workspace: "/home/u/work" }]);
  });
});

test("the demo tour asks for tasks, runs the picked one with a narration strip, and completes when the run ends", async () => {
  const storage = {
    "halvon-ui": JSON.stringify({ activeMode: "chat", language: "en", tourPhase: "pending", workDir: "/home/u/work" }),
    halvon_user_profile: JSON.stringify({ id: "other", custom: "Beekeeper" }),
  };
  await withPage({ storage }, async (page) => {
    await emit(page, "sidecar:sidecarStarted", { appInstanceId: "inst-A", sidecarPid: 42 });
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "suggest_tour_tasks"));
    const [ask] = await invokes(page, "suggest_tour_tasks");
    assert.deepEqual([ask.args.mode, ask.args.templates.length, ask.args.lang, ask.args.profession], ["generate", 8, "en", { id: "other", custom: "Beekeeper" }]);
    const task = { id: "bee.log", icon: "🐝", title: "Hive log", description: "A log of hive checks.", prompt: "Please start a hive inspection log.", capability_tags: ["xlsx"] };
    await emit(page, "sidecar:tourTasksSuggested", { requestId: ask.args.requestId, ok: true, tasks: [task] });
    await waitFor(page, () => document.querySelectorAll('[data-testid="demo-tour"] [data-testid="demo-task"]').length === 1);
    await page.click('[data-testid="demo-tour"] [data-testid="demo-task"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message"));
    const [sent] = await invokes(page, "send_message");
    assert.equal(sent.args.mode, "cowork");
    assert.equal(await page.locator('[data-testid="demo-tour"]').count(), 0);

    const stamp = { sessionId: sent.args.sessionId, _appInstanceId: "inst-A" };
    await emit(page, "sidecar:toolCall", { ...stamp, id: "t1", name: "WebSearch", args: { query: "bees" }, status: "running" });
    await waitFor(page, () => document.querySelector('[data-testid="tour-narration-line"]')?.textContent === "Searching the web…");
    await emit(page, "sidecar:complete", { ...stamp, reason: "success", usage: {} });
    await waitFor(page, () => !document.querySelector('[data-testid="tour-narration"]'));
    await waitFor(page, () => JSON.parse(localStorage.getItem("halvon-ui") || "{}").tourPhase === "completed");
  });
});

test("/understand-user shows the overlay until the engine reports, and Stop only hides it", async () => {
  const storage = {
    "halvon-ui": JSON.stringify({ activeMode: "cowork", language: "en", workDir: "/home/u/work" }),
    halvon_user_profile: JSON.stringify({ id: "writer", custom: null }),
  };
  await withPage({ storage }, async (page) => {
    const run = async () => {
      await page.fill('[data-testid="composer-input"]', "/understand-user");
      await page.press('[data-testid="composer-input"]', "Enter");
      await waitFor(page, () => !!document.querySelector('[data-testid="understand-overlay"]'));
    };
    await run();
    const [asked] = await invokes(page, "run_understand_user");
    assert.deepEqual(asked.args, { profession: { id: "writer", custom: null }, workspace: "/home/u/work", scanRoots: [], allowCopy: true, scanCloud: false });
    await emit(page, "sidecar:userProfileEnriched", { ok: true });
    await waitFor(page, () => !document.querySelector('[data-testid="understand-overlay"]'));
    assert.match(await page.textContent('[data-testid="toast"]'), /finished getting to know your work/);

    await run();
    await page.click('[data-testid="understand-cancel"]');
    await waitFor(page, () => !document.querySelector('[data-testid="understand-overlay"]'));
    await emit(page, "sidecar:userProfileEnriched", { ok: false, error: "no folders" });
    await waitFor(page, () => /could not finish/.test(document.querySelector('[data-testid="toast"]')?.textContent ?? ""));
  });
});
