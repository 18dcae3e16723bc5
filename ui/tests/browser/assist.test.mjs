// The suggestion strip and the computer-use panel in the built page, against a stub shell.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, withCheckedPage, emit, invokes, waitFor } from "./harness.mjs";

const env = useBrowser(before, after);
const PNG =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

const withPage = (storage, fn) => withCheckedPage(env, { storage }, fn);

const ui = (mode, extra = {}) => ({
  "halvon-ui": JSON.stringify({ activeMode: mode, language: "en", workDir: "/home/u/work", ...extra }),
  halvon_onboarded: "true",
});

test("the suggestion strip asks for the workspace's suggestions and a picked one lands in the composer", async () => {
  await withPage(ui("cowork"), async (page) => {
    await page.click('[data-testid="suggest-button"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "suggest_actions"));
    const [ask] = await invokes(page, "suggest_actions");
    assert.deepEqual(
      { workspace: ask.args.workspace, mode: ask.args.mode, count: ask.args.count },
      { workspace: "/home/u/work", mode: "cowork", count: 6 },
    );
    const suggestions = [1, 2, 3, 4].map((n) => ({
      id: `s.${n}`,
      icon: "📊",
      title: `Task ${n}`,
      description: `About ${n}`,
      prompt: `Please summarise report ${n}.`,
      capability_tags: ["docx"],
    }));
    await emit(page, "sidecar:actionsSuggested", {
      requestId: ask.args.requestId,
      ok: true,
      workspace: "/home/u/work",
      mode: "cowork",
      suggestions,
      deep: false,
      dossierMtime: null,
    });
    await waitFor(page, () => document.querySelectorAll('[data-testid="suggestion-card"]').length === 3);
    await page.locator('[data-testid="suggestion-card"]').nth(1).click();
    await waitFor(
      page,
      () => document.querySelector('[data-testid="composer-input"]').value === "Please summarise report 2.",
    );
    assert.equal(await page.locator('[data-testid="suggestions-strip"]').count(), 0, "the strip hides after a pick");
    assert.equal((await invokes(page, "send_message")).length, 0, "nothing is sent by picking");
  });
});

test("the computer-use panel follows a scripted run and answers the wait card", async () => {
  await withPage(ui("cua"), async (page) => {
    await emit(page, "sidecar:sidecarStarted", { appInstanceId: "inst-A", sidecarPid: 42 });
    await page.fill('[data-testid="composer-input"]', "Open the report");
    await page.press('[data-testid="composer-input"]', "Enter");
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message"));
    const [send] = await invokes(page, "send_message");
    const stamp = { sessionId: send.args.sessionId, _appInstanceId: "inst-A" };
    const steps = "Brain Step 1/4 Success Analysis: the desktop is idle Next Goal: open Files\nBrain Step 2/4 Failed Analysis: no window yet";
    await emit(page, "sidecar:toolCall", { ...stamp, id: "cu-1", name: "ComputerUse", args: { action: "screenshot" }, status: "running" });
    // While the action runs, its progress shows as a live line below the messages.
    await emit(page, "sidecar:toolResult", { ...stamp, id: "cu-1", name: "ComputerUse", output: "Brain Step 1/4  opening   Files", streaming: true });
    await waitFor(page, () => document.querySelector('[data-testid="cua-progress-live"]')?.textContent === "Brain Step 1/4 opening Files");
    assert.equal(await page.locator('[data-testid="cua-progress-live"] .cursor').count(), 1);
    await emit(page, "sidecar:cuaScreenshot", { ...stamp, toolCallId: "cu-1", image: PNG });
    await emit(page, "sidecar:toolResult", {
      ...stamp,
      id: "cu-1",
      name: "ComputerUse",
      output: steps,
      isError: false,
    });
    await waitFor(page, () =>
      document.querySelector('[data-testid="cua-steps"]')?.textContent.includes("CUA Step 2/4"),
    );
    assert.equal(await page.locator('[data-testid="cua-step-line"]').count(), 2);
    assert.equal(await page.locator('[data-testid="cua-screenshot"] img').getAttribute("src"), PNG);

    await emit(page, "sidecar:cuaWaitIntervention", { ...stamp, requestId: "wait-1", step: 2, max_steps: 4, consecutive_waits: 5, reason: "wait" });
    await waitFor(page, () => !document.querySelector('[data-testid="cua-progress-live"] .cursor'));
    await page.click('[data-testid="cua-wait-continue"]');
    await waitFor(page, () => !!document.querySelector('[data-testid="cua-wait-resolved"]'));
    const [decision] = await invokes(page, "cua_wait_decision");
    assert.deepEqual(decision.args, { requestId: "wait-1", decision: "continue" });
  });
});

test("a cloud run fills its timeline live and stays in the conversation once it finishes", async () => {
  const storage = {
    ...ui("cua", { cuaProvider: "saas" }),
    "halvon-feature-flags": JSON.stringify({ "cua.saas": true }),
  };
  await withPage(storage, async (page) => {
    await emit(page, "sidecar:sidecarStarted", { appInstanceId: "inst-A", sidecarPid: 42 });
    await page.fill('[data-testid="composer-input"]', "Check the weather");
    await page.press('[data-testid="composer-input"]', "Enter");
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message"));
    const [send] = await invokes(page, "send_message");
    const brain = (raw) =>
      emit(page, "sidecar:cuaBrainUpdate", {
        sessionId: send.args.sessionId,
        update: "step",
        raw: { mode: "saas", ...raw },
      });
    await brain({ step_evaluate: "Task created", task_id: "t-1", execution_mode: "execute", task_model: "basic" });
    await brain({
      status: "running",
      next_goal: "Open the weather site",
      image_url: PNG,
      actions: [{ click: { x: 4, y: 9 } }],
    });
    await waitFor(page, () => document.querySelector('[data-testid="cua-timeline"]')?.textContent.includes("执行中"));
    assert.match(
      await page.locator('[data-testid="cua-timeline-goal"]').textContent(),
      /Open the weather site.*Click at \(4, 9\)/,
    );
    assert.equal(
      await page.locator('[data-testid="cua-timeline"] [data-testid="cua-screenshot"] img').getAttribute("src"),
      PNG,
    );
    // An address the page must not load is never shown.
    await brain({ status: "running", next_goal: "Read the forecast", image_url: "file:///etc/hosts" });
    await brain({ status: "completed", result: "Sunny, 21 degrees" });
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "restore_session"));
    await waitFor(page, () =>
      document.querySelector('[data-testid="cua-timeline"]')?.textContent.includes("Sunny, 21 degrees"),
    );
    assert.equal(await page.locator('[data-testid="cua-timeline"]').count(), 1, "a finished run is shown once");
    assert.deepEqual(
      await page.locator('[data-testid="cua-timeline-goal"]').evaluateAll((els) => els.map((e) => e.dataset.status)),
      ["success", "success"],
    );
    const [sync] = await invokes(page, "restore_session");
    const stored = sync.args.messages.find((m) => m.cuaTimeline);
    assert.equal(stored.cuaTimeline.taskId, "t-1");
    assert.equal(stored.cuaTimeline.goals[1].screenshotUrl, null);
  });
});
