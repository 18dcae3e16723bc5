// The settings screen in the built page: changes reach the engine as the right configuration keys
// after the debounce, and a model provider row is tested and chosen with its key in the keyring.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, openPage, emit, invokes, waitFor } from "./harness.mjs";

const env = useBrowser(before, after);
const EN = { "halvon-ui": JSON.stringify({ activeMode: "chat", language: "en" }) };

async function openSettings(page, section) {
  await page.keyboard.press("Control+Comma");
  await page.waitForSelector('[data-testid="settings-screen"]');
  if (section) await page.click(`[data-testid="settings-nav-${section}"]`);
}

// Double-clicks a provider cell, types `value` and ends the edit with `end` ("Enter", "Escape" or
// "blur": leaving the field).
async function editCell(page, testId, value, end = "Enter") {
  await page.dblclick(`[data-testid="${testId}-cell"]`);
  await page.fill(`[data-testid="${testId}"]`, value);
  if (end === "blur") await page.locator(`[data-testid="${testId}"]`).blur();
  else await page.press(`[data-testid="${testId}"]`, end);
  await page.waitForSelector(`[data-testid="${testId}"]`, { state: "detached" });
}

// Saves of the settings form end with their log line: how many have, and a wait for one more than `n`.
const SAVED = "settings.save.completed";
const savesCompleted = async (page) =>
  (await invokes(page, "append_log")).filter((i) => i.args.entry?.event === SAVED).length;
const saveAfter = (page, n) =>
  waitFor(
    page,
    ([event, k]) => window.__invokes.filter((i) => i.cmd === "append_log" && i.args.entry?.event === event).length > k,
    [SAVED, n],
  );

test("settings changes reach the engine as their keys once, after the debounce", async () => {
  const { page, context } = await openPage(env.browser, env.url, { storage: EN });
  try {
    await page.evaluate(() => {
      window.__responders.get_config = () => ({ logLevels: ["audit", "error", "warn", "info"], autoDailyRollup: true });
      window.__responders.get_log_paths = () => ({ appHome: "/home/u/.halvon", logDir: "/home/u/.halvon/logs" });
      window.__responders.load_dev_settings = () =>
        JSON.stringify({ halvon_test_search_engine: "bing", halvon_test_api_key: "sk-seeded-secret-value-123456" });
    });
    await openSettings(page, "assistant");
    // The opening reads go out; nothing is saved yet.
    await waitFor(
      page,
      () =>
        window.__invokes.some((i) => i.cmd === "memory_list") &&
        window.__invokes.some((i) => i.cmd === "get_log_paths"),
    );
    // Changes count once the screen holds the snapshot of what the engine has.
    await waitFor(page, () => document.querySelector('[data-testid="settings-layout"]')?.dataset.armed === "true");
    const before = (await invokes(page, "set_config")).length;
    let saves = await savesCompleted(page);
    await page.click('[data-testid="settings-permission-auto-safe"]');
    await page.click('[data-testid="settings-permission-bypass"]');
    assert.equal((await invokes(page, "set_config")).length, before, "nothing before the debounce ends");
    // A save ends with its log line: what it sent is all there by then.
    await saveAfter(page, saves);
    const sent = (await invokes(page, "set_config")).slice(before).map((i) => [i.args.key, i.args.value]);
    assert.deepEqual(sent, [["permissionMode", "bypass"]], "auto-safe then trust-all in one burst is one save");
    assert.equal(await page.evaluate(() => localStorage.getItem("halvon_test_permission_level")), "bypass");

    // Theme and personality: one save with both, the personality through its own command. What
    // was sent and saved before is counted first: the save may end as soon as the debounce does.
    const mark = (await invokes(page, "set_config")).length;
    saves = await savesCompleted(page);
    await page.click('[data-testid="settings-nav-memory"]');
    await page.fill('[data-testid="settings-soul"]', "Short answers, please.");
    await page.click('[data-testid="settings-nav-appearance"]');
    await page.selectOption('[data-testid="settings-theme"]', "dark");
    await saveAfter(page, saves);
    assert.deepEqual(
      (await invokes(page, "set_config")).slice(mark).map((i) => [i.args.key, i.args.value]),
      [["theme", "dark"]],
    );
    assert.deepEqual(
      (await invokes(page, "soul_write")).map((i) => i.args.text),
      ["Short answers, please."],
    );

    // Developer seeding: plain settings land in storage, the key goes to the keyring only.
    const storage = await page.evaluate(() => ({ ...localStorage }));
    assert.equal(storage.halvon_test_search_engine, "bing");
    assert.ok(!JSON.stringify(storage).includes("sk-seeded-secret"), "no seeded secret in browser storage");
    assert.ok(
      (await invokes(page, "save_api_key_for_env")).some((i) => i.args.key === "sk-seeded-secret-value-123456"),
    );

    await page.keyboard.press("Escape");
    await waitFor(page, () => !document.querySelector('[data-testid="settings-screen"]'));
  } finally {
    await context.close();
  }
});

test("a provider row is tested, chosen and handed to the engine; its key stays out of browser storage", async () => {
  const { page, context } = await openPage(env.browser, env.url, { storage: EN });
  try {
    await page.evaluate(() => {
      window.__keyring = {};
      window.__responders.save_api_key_for_env = (a) => {
        window.__keyring[a.envKey] = a.key;
        return null;
      };
      window.__responders.get_api_key_for_env = (a) => window.__keyring[a.envKey] ?? "";
      window.__responders.test_api = (a) => {
        if (a.apiKey !== "sk-mine")
          throw new Error("Authentication failed (401). Please check your API key in Settings.");
        return { ok: true, message: "OK", model: a.model };
      };
    });
    await openSettings(page, "modelConfig");
    await page.click('[data-testid="provider-add"]');
    await editCell(page, "provider-name", "My server");
    await editCell(page, "provider-url", "http://127.0.0.1:9999/v1/");
    await editCell(page, "provider-model", "my-model");
    await editCell(page, "provider-key", "sk-wrong", "blur");
    await waitFor(page, () => document.querySelector('[data-testid="provider-row"]')?.dataset.status === "error");
    assert.match(await page.locator('[data-testid="provider-message"]').textContent(), /Authentication failed/);
    // Using an untested row is refused (the switches so far are the sign-in's own).
    const switches = (await invokes(page, "switch_model")).length;
    await page.click('[data-testid="provider-use"]');
    assert.equal((await invokes(page, "switch_model")).length, switches);

    await editCell(page, "provider-key", "sk-mine");
    await waitFor(page, () => document.querySelector('[data-testid="provider-row"]')?.dataset.status === "success");
    const test = (await invokes(page, "test_api")).at(-1).args;
    assert.deepEqual(test, {
      apiKey: "sk-mine",
      baseUrl: "http://127.0.0.1:9999/v1",
      model: "my-model",
      language: "en",
    });

    await page.click('[data-testid="provider-use"]');
    await waitFor(page, () => document.querySelector('[data-testid="provider-row"]')?.dataset.active === "true");
    await waitFor(page, () =>
      window.__invokes.some((i) => i.cmd === "set_config" && i.args.key === "model" && i.args.value === "my-model"),
    );
    const pushes = (await invokes(page)).filter(
      (i) =>
        i.cmd === "switch_model" || (i.cmd === "set_config" && ["baseUrl", "apiKey", "model"].includes(i.args.key)),
    );
    assert.deepEqual(
      pushes.slice(-4).map((i) => [i.cmd, i.args.key ?? i.args.model, i.args.value ?? null]),
      [
        ["set_config", "baseUrl", "http://127.0.0.1:9999/v1"],
        ["set_config", "apiKey", "sk-mine"],
        ["switch_model", "my-model", null],
        ["set_config", "model", "my-model"],
      ],
    );
    // The row in use cannot be deleted.
    await page.click('[data-testid="provider-delete"]');
    assert.equal(await page.locator('[data-testid="provider-row"]').count(), 1);

    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    assert.ok(!storage.includes("sk-mine") && !storage.includes("sk-wrong"), "no key in browser storage");
    assert.ok(
      Object.entries(await page.evaluate(() => window.__keyring)).some(
        ([k, v]) => k.startsWith("model-provider-") && v === "sk-mine",
      ),
    );

    // A restarted engine holds no key: the chosen row is handed to it again, key from the keyring.
    await page.evaluate(() => {
      window.__invokes.length = 0;
    });
    await emit(page, "sidecar:restarted", {});
    await waitFor(page, () =>
      window.__invokes.some((i) => i.cmd === "set_config" && i.args.key === "apiKey" && i.args.value === "sk-mine"),
    );
    const restartKeys = (await invokes(page, "set_config"))
      .filter((i) => i.args.key === "apiKey")
      .map((i) => i.args.value);
    assert.equal(restartKeys.at(-1), "sk-mine", "the own key is the last key the engine hears");
  } finally {
    await context.close();
  }
});

test("provider cells edit on double-click: Enter and leaving keep the text, Escape drops it", async () => {
  const { page, context } = await openPage(env.browser, env.url, { storage: EN });
  try {
    await page.evaluate(() => {
      window.__responders.save_api_key_for_env = () => null;
    });
    await openSettings(page, "modelConfig");
    await page.click('[data-testid="provider-add"]');
    const cellText = (id) => page.locator(`[data-testid="${id}-cell"]`).textContent();
    for (const id of ["provider-name", "provider-url", "provider-model", "provider-key"])
      assert.equal(await cellText(id), "Double-click to edit", `${id} starts empty`);
    assert.equal(await page.locator('[data-testid="provider-row"] input').count(), 0, "no field before a double-click");
    const cases = [
      { id: "provider-name", typed: "Lab", end: "Enter", shows: "Lab" },
      { id: "provider-name", typed: "Other", end: "Escape", shows: "Lab" },
      { id: "provider-url", typed: "http://127.0.0.1:9/v1", end: "blur", shows: "http://127.0.0.1:9/v1" },
      { id: "provider-model", typed: "m1", end: "Escape", shows: "Double-click to edit" },
      { id: "provider-key", typed: "sk-cell-secret", end: "Enter", shows: "••••••••••••••••" },
      { id: "provider-key", typed: "sk-dropped", end: "Escape", shows: "••••••••••••••••" },
    ];
    for (const c of cases) {
      await editCell(page, c.id, c.typed, c.end);
      assert.equal(await cellText(c.id), c.shows, `${c.id} after ${c.end}`);
    }
    // Escape ended the edit only: the settings screen stays open.
    assert.equal(await page.locator('[data-testid="settings-screen"]').count(), 1);
    const keys = (await invokes(page, "save_api_key_for_env"))
      .filter((i) => i.args.envKey.startsWith("model-provider-"))
      .map((i) => i.args.key);
    assert.deepEqual(keys, ["sk-cell-secret"], "the kept key reaches the keyring, the dropped one never");
  } finally {
    await context.close();
  }
});

test("a local server's row needs no key: it is used untested, and said so", async () => {
  const { page, context } = await openPage(env.browser, env.url, { storage: EN });
  try {
    await page.evaluate(() => {
      window.__responders.save_api_key_for_env = () => null;
      window.__responders.get_api_key_for_env = () => "";
      window.__responders.test_api = (a) => {
        if (!a.apiKey.trim()) throw new Error("Authentication failed (401). Please check your API key in Settings.");
        return { ok: true, message: "OK", model: a.model };
      };
    });
    await openSettings(page, "modelConfig");
    await page.click('[data-testid="provider-add"]');
    await editCell(page, "provider-name", "Local");
    await editCell(page, "provider-url", "http://127.0.0.1:8080/v1");
    await editCell(page, "provider-model", "llama", "blur");
    await waitFor(page, () => document.querySelector('[data-testid="provider-row"]')?.dataset.status === "success");
    // The native test answers a missing key with the 401 sentence, so none is asked for.
    assert.deepEqual(await invokes(page, "test_api"), []);
    assert.equal(
      await page.locator('[data-testid="provider-message"]').textContent(),
      "No API key: used as a local server without a test.",
    );
    await page.click('[data-testid="provider-use"]');
    await waitFor(page, () => document.querySelector('[data-testid="provider-row"]')?.dataset.active === "true");
  } finally {
    await context.close();
  }
});

test("the connectors section: a configuration error with retry, and a bad address refused before sending", async () => {
  const { page, context } = await openPage(env.browser, env.url, { storage: EN });
  try {
    await page.evaluate(() => {
      window.__responders.get_log_paths = () => ({ appHome: "/home/u/.halvon", logDir: "/home/u/.halvon/logs" });
    });
    await openSettings(page, "connectors");
    await waitFor(
      page,
      () => document.querySelector('[data-testid="settings-mcp-path"]')?.textContent === "/home/u/.halvon/mcp.json",
    );
    await emit(page, "sidecar:mcpConfigError", {
      scope: "user",
      path: "/home/u/.halvon/mcp.json",
      error: "Unexpected token }",
      line: 3,
      col: 5,
    });
    await waitFor(page, () =>
      document.querySelector('[data-testid="mcp-config-error"]')?.textContent.includes("Line 3:5"),
    );
    const lists = (await invokes(page, "mcp_list")).length;
    await page.click('[data-testid="mcp-config-error"] button');
    await waitFor(page, (n) => window.__invokes.filter((i) => i.cmd === "mcp_list").length > n, lists);
    assert.equal(await page.locator('[data-testid="mcp-config-error"]').count(), 0);

    await page.click('[data-testid="mcp-add-http"]');
    await page.fill('[data-testid="mcp-name"]', "notion");
    await page.fill('[data-testid="mcp-url"]', "mcp.example.com/sse");
    await page.click('[data-testid="mcp-add"]');
    assert.match(await page.locator('[data-testid="mcp-form-problem"]').textContent(), /URL must be absolute/);
    assert.equal((await invokes(page, "mcp_add")).length, 0);
    await page.fill('[data-testid="mcp-url"]', "https://mcp.example.com/sse");
    await page.click('[data-testid="mcp-headers-add"]');
    await page.fill('[data-testid="mcp-headers-key"]', "Authorization");
    await page.fill('[data-testid="mcp-headers-value"]', "Bearer abc");
    assert.equal(
      await page.getAttribute('[data-testid="mcp-headers-value"]', "type"),
      "password",
      "a secret-like header is masked",
    );
    await page.fill('[data-testid="mcp-timeout"]', "abc");
    await page.click('[data-testid="mcp-add"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "mcp_add"));
    assert.deepEqual((await invokes(page, "mcp_add"))[0].args, {
      name: "notion",
      config: { transport: "http", url: "https://mcp.example.com/sse", headers: { Authorization: "Bearer abc" } },
    });
    await emit(page, "sidecar:mcpAddResult", { ok: true, name: "notion", error: null });
    await page.waitForSelector('[data-testid="mcp-form-http"]', { state: "detached" });

    // Mod+N inside the panel opens the local form; env rows without a key are dropped.
    await page.focus('[data-testid="mcp-panel"]');
    await page.keyboard.press("Control+n");
    await page.waitForSelector('[data-testid="mcp-form-stdio"]');
    await page.fill('[data-testid="mcp-name"]', "files");
    await page.fill('[data-testid="mcp-command"]', "npx");
    await page.fill('[data-testid="mcp-args"]', "-y\n @scope/server \n");
    await page.click('[data-testid="mcp-env-add"]');
    await page.click('[data-testid="mcp-env-add"]');
    await page.locator('[data-testid="mcp-env-key"]').first().fill("ROOT");
    await page.locator('[data-testid="mcp-env-value"]').first().fill("/data");
    await page.fill('[data-testid="mcp-timeout"]', "60000");
    await page.fill('[data-testid="mcp-instructions"]', "Read before writing.");
    await page.click('[data-testid="mcp-add"]');
    await waitFor(page, () => window.__invokes.filter((i) => i.cmd === "mcp_add").length === 2);
    assert.deepEqual((await invokes(page, "mcp_add"))[1].args, {
      name: "files",
      config: {
        transport: "stdio",
        command: "npx",
        args: ["-y", "@scope/server"],
        env: { ROOT: "/data" },
        instructions: "Read before writing.",
        toolTimeoutMs: 60000,
      },
    });
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="mcp-form-stdio"]', { state: "detached" });
  } finally {
    await context.close();
  }
});

test("the connectors list: status labels, a tool's detail with its schema, and review of a pending approval", async () => {
  const { page, context } = await openPage(env.browser, env.url, { storage: EN });
  try {
    await openSettings(page, "connectors");
    await page.waitForSelector('[data-testid="mcp-empty"]');
    const schema = { type: "object", properties: { path: { type: "string" } } };
    await emit(page, "sidecar:mcpStatus", {
      servers: [
        {
          name: "fs",
          transport: "stdio",
          command: "npx",
          args: [],
          status: "connected",
          toolCount: 2,
          tools: [
            { name: "list_files", description: "Lists files", inputSchema: schema },
            { name: "drop_table", description: "Drops", inputSchema: {} },
          ],
        },
        { name: "broken", status: "failed", errorCode: "ENOENT", error: "spawn nope ENOENT", toolCount: 0, tools: [] },
        { name: "odd", status: "sleeping", toolCount: 0, tools: [] },
      ],
    });
    const labels = await page.locator('[data-testid="mcp-status"]').allTextContents();
    assert.deepEqual(labels, ["Connected", "Error", "sleeping"]);
    const fs = page.locator('[data-name="fs"]');
    await fs.locator('[data-testid="mcp-server-head"]').focus();
    await page.keyboard.press("Enter");
    await fs.getByRole("button", { name: "list_files" }).click();
    const detail = fs.locator('[data-testid="mcp-tool-detail"]');
    assert.match(await detail.textContent(), /read-only/);
    assert.equal(
      await detail.locator('[data-testid="mcp-tool-schema"]').textContent(),
      JSON.stringify(schema, null, 2),
    );
    await detail.getByRole("button", { name: "← Back" }).click();
    await fs.locator('[data-testid="mcp-tools"]').waitFor();

    await page.locator('[data-name="broken"] [data-testid="mcp-server-head"]').click();
    assert.match(
      await page.locator('[data-name="broken"] [data-testid="mcp-server-problem"]').textContent(),
      /The command was not found\.spawn nope ENOENT/,
    );

    // An approval request marks its server; Review without a request asks the engine again.
    await emit(page, "sidecar:mcpApprovalRequest", {
      name: "odd",
      transport: "stdio",
      command: "odd-server",
      args: [],
      env: {},
      configHash: "0123456789abcdef",
    });
    await page.locator('[data-name="odd"] [data-testid="mcp-status"]:has-text("Needs approval")').waitFor();
    assert.equal(await page.locator('[data-name="odd"] button:has-text("Reconnect")').isDisabled(), true);
    const lists = (await invokes(page, "mcp_list")).length;
    // The approval dialog is modal over the panel; the row's own Deny answers the same request.
    await page.locator('[data-name="odd"] button:text-is("Deny")').dispatchEvent("click");
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "mcp_deny"));
    assert.deepEqual((await invokes(page, "mcp_deny"))[0].args, { name: "odd" });
    await waitFor(page, (n) => window.__invokes.filter((i) => i.cmd === "mcp_list").length > n, lists);

    await emit(page, "sidecar:mcpStatus", {
      servers: [{ name: "waiting", status: "pending-approval", toolCount: 0, tools: [] }],
    });
    const before = (await invokes(page, "mcp_list")).length;
    await page.locator('[data-name="waiting"] button:text-is("Review")').click();
    await waitFor(page, () =>
      document
        .querySelector('[data-testid="mcp-notice"]')
        ?.textContent.includes('Approval details for "waiting" are not available yet.'),
    );
    await waitFor(page, (n) => window.__invokes.filter((i) => i.cmd === "mcp_list").length > n, before);

    // A server held back at start-up keeps its question in its record: Review shows it, though
    // the page never heard the request itself.
    await emit(page, "sidecar:mcpStatus", {
      servers: [
        {
          name: "held",
          status: "pending-approval",
          toolCount: 0,
          tools: [],
          approvalRequest: {
            name: "held",
            transport: "stdio",
            command: "/opt/held/server",
            args: ["--port", "7"],
            env: { API_TOKEN: "••••••" },
            configHash: "fedcba9876543210",
            sessionId: null,
            toolName: null,
          },
        },
      ],
    });
    await page.locator('[data-name="held"] button:text-is("Review")').click();
    await page.locator('[data-testid="mcp-approval"]').waitFor();
    assert.equal(await page.textContent('[data-testid="mcp-approval-command"]'), "/opt/held/server --port 7");
    await page.click('[data-testid="mcp-approve-once"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "mcp_approve"));
    assert.deepEqual((await invokes(page, "mcp_approve"))[0].args, { name: "held", scope: "once" });
  } finally {
    await context.close();
  }
});

test("Distill says how it went beside its button: what it found, nothing, or the failure", async () => {
  const { page, context } = await openPage(env.browser, env.url, { storage: EN });
  try {
    await openSettings(page, "memory");
    const feedback = '[data-testid="settings-distill-feedback"]';
    for (const [result, shown] of [
      [{ ok: true, proposals: [{ name: "Tea", body: "Likes green tea" }], error: null }, /1 suggested memories/],
      [{ ok: true, proposals: [], error: null }, /No distillable memory yet/],
      [{ ok: false, proposals: [], error: "The model API failed (502)" }, /The model API failed \(502\)/],
    ]) {
      const runs = (await invokes(page, "run_distill")).length;
      await page.click('[data-testid="settings-distill"]');
      await waitFor(page, (n) => window.__invokes.filter((i) => i.cmd === "run_distill").length > n, runs);
      await emit(page, "sidecar:memoryDistillResult", result);
      await waitFor(page, (s) => document.querySelector(s)?.textContent.trim().length > 0, feedback);
      assert.match(await page.textContent(feedback), shown);
    }
  } finally {
    await context.close();
  }
});
