// What a new user meets first: the model set-up notice, the sidebar, errors and their retry,
// scrolling past bars, markdown, links and the Chinese interface.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { useBrowser, withCheckedPage, emit, invokes, waitFor, settled } from "./harness.mjs";

const env = useBrowser(before, after);
const ui = (language, mode = "chat") =>
  JSON.stringify({ activeMode: mode, language, showThinking: true, showToolCalls: true });
const chatSession = (id, title, extra = {}) => ({
  id,
  mode: "chat",
  title,
  createdAt: Date.now() - 3600000,
  updatedAt: Date.now() - 3600000,
  messageCount: 2,
  workDir: null,
  pinned: false,
  ...extra,
});
const sessionsStorage = (list, active) =>
  JSON.stringify({ sessions: { chat: list, cowork: [], code: [], cua: [] }, activeSessionId: { chat: active } });

const withPage = (setup, fn) => withCheckedPage(env, setup, fn);

async function send(page, text) {
  const before = (await invokes(page, "send_message")).length;
  await page.fill('[data-testid="composer-input"]', text);
  await page.press('[data-testid="composer-input"]', "Enter");
  await waitFor(page, (n) => window.__invokes.filter((i) => i.cmd === "send_message").length > n, before);
  return (await invokes(page, "send_message")).at(-1).args;
}

// A failed turn as the engine reports it: the error, then the completion.
async function failTurn(page, sessionId, { code, status, message }) {
  await emit(page, "sidecar:error", { sessionId, message, errorCode: code, statusCode: status });
  await emit(page, "sidecar:complete", {
    sessionId,
    reason: "retry_exhausted",
    traceId: "t" + Math.random(),
    errorCode: code,
    statusCode: status,
    errorMessage: message,
  });
}

const configAnswer = (answer) => ({
  init: (a) => {
    window.__responders.get_config = () => a;
  },
  initArg: answer,
});

test("with no model configured the first screen says so and how to set one, in the user's language", async () => {
  for (const [language, title] of [
    ["en", "No model is configured"],
    ["zh", "尚未配置模型"],
  ]) {
    await withPage(
      { storage: { "halvon-ui": ui(language) }, ...configAnswer({ baseUrl: "", model: "halvon-fleetwing" }) },
      async (page) => {
        await waitFor(page, () => !!document.querySelector('[data-testid="model-setup"]'));
        const text = await page.locator('[data-testid="model-setup"]').textContent();
        assert.ok(text.includes(title), text);
        assert.match(text, /HALVON_BASE_URL=.*HALVON_MODEL=.*HALVON_API_KEY=/);
      },
    );
  }
  for (const answer of [{ baseUrl: "http://127.0.0.1:9/v1", model: "m" }, { modelConfigured: true }]) {
    await withPage({ storage: { "halvon-ui": ui("en") }, ...configAnswer(answer) }, async (page) => {
      // The configuration answer is in the store before the first key is pushed.
      await waitFor(page, () => window.__invokes.some((i) => i.cmd === "set_config"));
      await settled(page);
      assert.equal(await page.locator('[data-testid="model-setup"]').count(), 0);
    });
  }
});

test("no dead entries: the settings item and Ctrl+, open the settings screen, no right-panel button", async () => {
  await withPage({ storage: { "halvon-ui": ui("en", "code") } }, async (page) => {
    await page.click('[data-testid="account-row"]');
    const items = await page.getByRole("menuitem").allTextContents();
    assert.ok(
      items.some((t) => /settings/i.test(t)),
      items.join(","),
    );
    await page.click('[data-testid="open-settings"]');
    await page.waitForSelector('[data-testid="settings-section-appearance"]:not([hidden])');
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="settings-screen"]', { state: "detached" });
    await page.locator('[data-testid="message-list"], [data-testid="welcome"]').first().click();
    await page.keyboard.press("Control+,");
    await page.waitForSelector('[data-testid="settings-screen"]');
    await page.click('[data-testid="settings-back"]');
    await page.waitForSelector('[data-testid="settings-screen"]', { state: "detached" });
    assert.equal(await page.locator(".title-bar").count(), 1);
    assert.equal(await page.locator('.title-bar button[aria-label*="right" i]').count(), 0);
  });
});

test("rename takes the focus: typing edits the name, Enter saves it without pinning", async () => {
  const storage = {
    "halvon-ui": ui("en"),
    "halvon-sessions:dev": sessionsStorage([chatSession("s_a", "Old name")], "s_a"),
  };
  await withPage({ storage }, async (page) => {
    const row = page.locator('[data-session-id="s_a"]');
    await row.locator('button[aria-label="More actions"]').click();
    await page.getByRole("menuitem", { name: "Rename" }).click();
    await waitFor(page, () => document.activeElement?.dataset.testid === "rename-input");
    await page.keyboard.type("Trip plan");
    await page.keyboard.press("Enter");
    await waitFor(page, () =>
      document.querySelector('[data-session-id="s_a"] .session-title')?.textContent.includes("Trip plan"),
    );
    assert.equal(await page.getByRole("menu").count(), 0, "the menu stays closed");
    assert.equal(await row.locator("svg.lucide-pin").count(), 0, "the session is not pinned");
  });
});

test("errors: the banner's own texts, Retry only where a retry helps, and a retry re-runs the turn in place", async () => {
  await withPage({ storage: { "halvon-ui": ui("en") } }, async (page) => {
    const { sessionId } = await send(page, "Hello");
    await failTurn(page, sessionId, {
      code: "unauthorized",
      status: "401",
      message: "The model API rejected the API key (401): bad key",
    });
    await waitFor(page, () => !!document.querySelector('[data-testid="turn-error"]'));
    const banner = await page.locator('[data-testid="turn-error"]').textContent();
    // A refused key was asked for once, not retried: the title says what happened.
    assert.match(banner, /The model service refused the API key \(401\)/);
    assert.doesNotMatch(banner, /after retries/);
    assert.match(banner, /The model API rejected the API key \(401\): bad key/);
    assert.equal(await page.locator('[data-testid="retry-turn"]').count(), 0, "a retry cannot fix a rejected key");
    assert.match(
      await page.locator('[data-testid="assistant-message"]').last().textContent(),
      /Error: The model service did not accept the API key/,
    );

    const second = await send(page, "Again");
    assert.equal(await page.locator('[data-testid="turn-error"]').count(), 0, "a new turn clears the old banner");
    await failTurn(page, second.sessionId, {
      code: "server_error",
      status: "502",
      message: "The model API failed (502): bad gateway",
    });
    await waitFor(page, () => !!document.querySelector('[data-testid="retry-turn"]'));
    assert.match(
      await page.locator('[data-testid="turn-error"]').textContent(),
      /Upstream request failed after retries \(502\)/,
    );
    const bubbles = await page.locator('[data-testid="user-message"]').count();
    await page.click('[data-testid="retry-turn"]');
    await waitFor(page, () => window.__invokes.filter((i) => i.cmd === "send_message").length === 3);
    const all = await invokes(page);
    const restore = all.findLastIndex((i) => i.cmd === "restore_session");
    assert.ok(
      restore >= 0 && restore < all.findLastIndex((i) => i.cmd === "send_message"),
      "the engine's history is put back first",
    );
    assert.deepEqual(
      all[restore].args.messages.map((m) => m.role),
      ["user", "assistant"],
      "the history up to the failed message",
    );
    assert.equal((await invokes(page, "send_message")).at(-1).args.message, "Again");
    assert.equal(await page.locator('[data-testid="user-message"]').count(), bubbles, "no second bubble");
    await waitFor(page, () => !document.querySelector('[data-testid="turn-error"]'));
  });
});

test("the list keeps following the end past an error banner, and a new message always comes into view", async () => {
  const messages = Array.from({ length: 40 }, (_, i) => ({
    id: "m" + i,
    role: i % 2 ? "assistant" : "user",
    content: "Line " + i + "\n\nmore text to fill the screen",
    timestamp: i + 1,
  }));
  const storage = {
    "halvon-ui": ui("en"),
    "halvon-sessions:dev": sessionsStorage([chatSession("s_long", "Long", { messageCount: 40 })], "s_long"),
  };
  await withPage(
    {
      storage,
      init: (msgs) => {
        window.__responders.load_session = () => {
          setTimeout(() => window.__emit("sidecar:sessionLoaded", { sessionId: "s_long", messages: msgs }), 0);
          return null;
        };
      },
      initArg: messages,
    },
    async (page) => {
      await waitFor(page, () =>
        document.querySelector('[data-testid="message-list"]')?.textContent.includes("Line 39"),
      );
      const isAtEnd = () => {
        const el = document.querySelector('[data-testid="message-list"]');
        return el.scrollHeight - el.scrollTop - el.clientHeight <= 2;
      };
      const atEnd = () => page.evaluate(isAtEnd);
      await send(page, "First");
      await failTurn(page, "s_long", { code: "server_error", status: "500", message: "The model API failed (500)" });
      await waitFor(page, () => !!document.querySelector('[data-testid="turn-error"]'));
      await waitFor(page, isAtEnd); // the banner does not cover the end
      assert.ok(await atEnd(), "the banner does not cover the end");
      // The user scrolls up, then sends: the new message comes into view and the answer is followed.
      await page.evaluate(() => {
        document.querySelector('[data-testid="message-list"]').scrollTop = 0;
      });
      await settled(page); // the list has seen its scroll event
      await send(page, "Second");
      await emit(page, "sidecar:token", { sessionId: "s_long", text: "Answer ".repeat(200) });
      await waitFor(page, isAtEnd); // the new turn is followed
      assert.ok(await atEnd(), "the new turn is followed");
      const bottom = await page.evaluate(() => {
        const list = document.querySelector('[data-testid="message-list"]').getBoundingClientRect();
        const last = [...document.querySelectorAll('[data-testid="user-message"]')].at(-1).getBoundingClientRect();
        return last.bottom <= list.bottom && last.top >= list.top - 10000;
      });
      assert.ok(bottom);
    },
  );
});

test("long words wrap, code is highlighted, quotes and tables are styled, a link that fails says so", async () => {
  await withPage({ storage: { "halvon-ui": ui("en") } }, async (page) => {
    await page.evaluate(() => {
      window.__responders["plugin:shell|open"] = () => {
        throw new Error("no browser");
      };
    });
    const { sessionId } = await send(page, "x".repeat(150));
    const md = [
      "a".repeat(150) + " https://example.com/" + "path/".repeat(40),
      "> quoted words",
      "| Name | Size |\n| --- | --- |\n| a | 1 |",
      "```js\nconst answer = 42; // note\n```",
      "[docs](https://example.com/docs)",
    ].join("\n\n");
    await emit(page, "sidecar:token", { sessionId, text: md });
    await emit(page, "sidecar:complete", { sessionId, reason: "success", traceId: "t1" });
    await waitFor(page, () => !!document.querySelector('[data-testid="assistant-message"] .hljs-keyword'));
    const layout = await page.evaluate(() => {
      const list = document.querySelector('[data-testid="message-list"]');
      const th = document.querySelector(".markdown th");
      const td = document.querySelector(".markdown td");
      const quote = getComputedStyle(document.querySelector(".markdown blockquote"));
      return {
        overflow: list.scrollWidth - list.clientWidth,
        thAlign: getComputedStyle(th).textAlign,
        tdAlign: getComputedStyle(td).textAlign,
        quoteBorder: quote.borderLeftStyle,
        keyword: document.querySelector(".hljs-keyword").textContent,
      };
    });
    assert.ok(layout.overflow <= 0, "nothing runs past the column: " + layout.overflow);
    assert.equal(
      layout.thAlign.replace("start", "left"),
      layout.tdAlign.replace("start", "left"),
      "header cells align like their cells",
    );
    assert.equal(layout.quoteBorder, "solid");
    assert.equal(layout.keyword, "const");
    await page.click('.markdown a:has-text("docs")');
    await waitFor(page, () =>
      document.querySelector('[data-testid="toast"]')?.textContent.includes("could not be opened"),
    );
  });
});

test("a sidebar title gets the row's width up to the age; the menu button shows over the age on hover", async () => {
  const storage = {
    "halvon-ui": ui("en"),
    "halvon-sessions:dev": sessionsStorage(
      [chatSession("s_long", "Summarise the weekly sales figures for the whole team"), chatSession("s_b", "Trip")],
      "s_b",
    ),
  };
  await withPage({ storage }, async (page) => {
    const row = page.locator('[data-session-id="s_long"]');
    const box = (sel) => row.locator(sel).evaluate((e) => e.getBoundingClientRect().toJSON());
    const [r, title, age] = [
      await row.evaluate((e) => e.getBoundingClientRect().toJSON()),
      await box(".title-text"),
      await box(".session-age"),
    ];
    assert.ok(age.left - title.right < 16, `the title ends right before the age (${title.right} / ${age.left})`);
    assert.ok(r.right - age.right < 12, `nothing but the age sits right of the title (${age.right} / ${r.right})`);
    await row.locator('button[aria-label="More actions"]').click();
    await page.getByRole("menuitem", { name: "Rename" }).waitFor();
  });
});

test("New chat reuses an empty session instead of making another", async () => {
  await withPage({ storage: { "halvon-ui": ui("en") } }, async (page) => {
    for (let i = 0; i < 3; i++) await page.click('[data-testid="new-session"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "new_chat"));
    await settled(page); // the later clicks' work, and their focus requests for the next frame, are done
    const created = new Set((await invokes(page, "new_chat")).map((c) => c.args.sessionId));
    assert.equal(created.size, 1, "one session at the engine");
    assert.equal(await page.locator('[data-testid="session-row"]').count(), 1);
  });
});

test("sidebar ages follow the last activity", async () => {
  const storage = {
    "halvon-ui": ui("en"),
    "halvon-sessions:dev": sessionsStorage([chatSession("s_old", "Old")], "s_old"),
  };
  await withPage(
    {
      storage,
      init: () => {
        window.__responders.load_session = () => {
          setTimeout(
            () =>
              window.__emit("sidecar:sessionLoaded", {
                sessionId: "s_old",
                messages: [
                  { role: "user", content: "hi" },
                  { role: "assistant", content: "hello" },
                ],
              }),
            0,
          );
          return null;
        };
      },
    },
    async (page) => {
      await waitFor(page, () =>
        /1 h ago/.test(document.querySelector('[data-session-id="s_old"] .session-age')?.textContent ?? ""),
      );
      const { sessionId } = await send(page, "More");
      await emit(page, "sidecar:token", { sessionId, text: "Sure." });
      await emit(page, "sidecar:complete", { sessionId, reason: "success", traceId: "t2" });
      await waitFor(
        page,
        () => document.querySelector('[data-session-id="s_old"] .session-age')?.textContent === "just now",
      );
    },
  );
});

test("the first answer in a restored empty session stays when the engine's start-up load answers after it", async () => {
  const cases = [
    ["chat", chatSession("s_e", "New chat", { messageCount: 0 })],
    [
      "code",
      chatSession("s_c", "New session", {
        mode: "code",
        messageCount: 0,
        workDir: "/home/u/proj/.halvon/worktrees/wt-1",
        worktreeBranch: "halvon/wt-1",
      }),
    ],
  ];
  for (const [mode, session] of cases) {
    const sessions = { chat: [], cowork: [], code: [], cua: [], [mode]: [session] };
    const storage = {
      "halvon-ui": JSON.stringify({ ...JSON.parse(ui("en", mode)), workDir: session.workDir }),
      "halvon-sessions:dev": JSON.stringify({ sessions, activeSessionId: { [mode]: session.id } }),
    };
    // The engine takes the load request at start-up and answers it only later, with no history.
    const init = () => {
      window.__responders.load_session = () => null;
    };
    await withPage({ storage, init }, async (page) => {
      await waitFor(page, () => window.__invokes.some((i) => i.cmd === "load_session"));
      const { sessionId } = await send(page, "Hello there");
      assert.equal(sessionId, session.id);
      await emit(page, "sidecar:token", { sessionId, text: "The first answer." });
      await emit(page, "sidecar:complete", { sessionId, reason: "success", traceId: "t-" + mode });
      await emit(page, "sidecar:sessionLoaded", { sessionId, messages: [] });
      await settled(page);
      const shown = await page.textContent('[data-testid="session-content"]');
      assert.match(shown, /Hello there/, mode);
      assert.match(shown, /The first answer\./, mode);
    });
  }
});

test("a session whose history is loading never shows the empty welcome screen", async () => {
  const storage = {
    "halvon-ui": ui("en"),
    "halvon-sessions:dev": sessionsStorage([chatSession("s_slow", "Slow", { messageCount: 6 })], "s_slow"),
  };
  await withPage(
    {
      storage,
      init: () => {
        window.__responders.load_session = () => null;
      },
    },
    async (page) => {
      await waitFor(page, () => window.__invokes.some((i) => i.cmd === "load_session"));
      // The session shows that it is loading, and stays so while no history comes.
      await waitFor(page, () => !!document.querySelector('[data-testid="session-content"] > .centered .spin'));
      await settled(page);
      assert.equal(await page.locator('[data-testid="welcome"]').count(), 0);
      await emit(page, "sidecar:sessionLoaded", {
        sessionId: "s_slow",
        messages: [
          { role: "user", content: "Earlier question" },
          { role: "assistant", content: "Earlier answer" },
        ],
      });
      await waitFor(page, () =>
        document.querySelector('[data-testid="message-list"]')?.textContent.includes("Earlier answer"),
      );
    },
  );
});

// What the page shows: its visible text, and the titles, labels and placeholders of its elements.
const shownText = (page) =>
  page.evaluate(() => {
    const attrs = [...document.querySelectorAll("[title],[aria-label],[placeholder]")].flatMap((e) => [
      e.getAttribute("title"),
      e.getAttribute("aria-label"),
      e.getAttribute("placeholder"),
    ]);
    return [document.body.innerText, ...attrs.filter(Boolean)].join("\n");
  });

// A template drafted from a turn of the Work session, on the fallback the page uses when the model answers
// no JSON; `collect` runs on the picking bar and on the draft. Answers the extraction request's text.
async function draftTemplateFromTurn(page, text, collect) {
  await page.click('[data-testid="mode-cowork"]');
  await collect();
  const { sessionId } = await send(page, text);
  await emit(page, "sidecar:token", { sessionId, text: "OK." });
  await emit(page, "sidecar:complete", { sessionId, reason: "success", traceId: "d-" + sessionId });
  await page.click('[data-testid="template-picker-button"]');
  await page.click('[data-testid="template-extract"]');
  await waitFor(page, () => document.querySelectorAll('[data-testid="template-selectable"] input').length === 2);
  for (const box of await page.$$('[data-testid="template-selectable"] input')) await box.check();
  await collect();
  await page.click('[data-testid="template-creation-confirm"]');
  await waitFor(page, () =>
    window.__invokes.some((i) => i.cmd === "send_message" && i.args.sessionId.startsWith("__extract_")),
  );
  const hidden = (await invokes(page, "send_message")).find((i) => i.args.sessionId.startsWith("__extract_")).args;
  await emit(page, "sidecar:token", { sessionId: hidden.sessionId, text: "Sorry, no template." });
  await emit(page, "sidecar:complete", { sessionId: hidden.sessionId, reason: "success" });
  await page.waitForSelector('[data-testid="template-editor"]');
  await collect();
  return hidden.message;
}

// The values of the page's fields, which show as text too.
const fieldValues = (page) => page.$$eval("input, textarea", (els) => els.map((e) => e.value).join("\n"));

// Every English text of the table, as it would show (placeholders cut out), that differs from Chinese.
function englishOnlyTexts() {
  const dir = new URL("../../platform/i18n/", import.meta.url).pathname;
  const files = ["en.ts", "zh.ts", ...readdirSync(dir + "areas").map((f) => "areas/" + f)];
  const read = (file, side) => {
    const src = readFileSync(dir + file, "utf8");
    const body = file.startsWith("areas/") ? src.slice(src.indexOf(`export const ${side}`)) : src;
    const end = body.indexOf("};");
    const map = {};
    // A text is a double-quoted string, or single-quoted where the formatter chose that (texts with many quotes).
    const literal = /"([^"]+)":\s*("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')/g;
    const asJson = (q) => (q.startsWith("'") ? `"${q.slice(1, -1).replace(/\\'/g, "'").replace(/"/g, '\\"')}"` : q);
    for (const m of body.slice(0, end).matchAll(literal)) map[m[1]] = JSON.parse(asJson(m[2]));
    return map;
  };
  const en = {
    ...read("en.ts", "en"),
    ...Object.assign({}, ...files.filter((f) => f.startsWith("areas/")).map((f) => read(f, "en"))),
  };
  const zh = {
    ...read("zh.ts", "zh"),
    ...Object.assign({}, ...files.filter((f) => f.startsWith("areas/")).map((f) => read(f, "zh"))),
  };
  // A word the Chinese table itself uses (the Chinese editor's "Prompt") is no sign of the wrong language.
  const chinese = Object.values(zh).join("\n");
  const out = new Set();
  for (const [k, v] of Object.entries(en)) {
    if (zh[k] === v) continue;
    for (const piece of v.split(/\{\w+\}/))
      if (/[A-Za-z]{3}/.test(piece) && piece.trim().length >= 4 && !chinese.includes(piece.trim()))
        out.add(piece.trim());
  }
  return [...out];
}

test("with the language Chinese, no English text of the table shows on the main screens", async () => {
  const english = englishOnlyTexts();
  assert.ok(english.length > 50);
  const storage = {
    "halvon-ui": JSON.stringify({ ...JSON.parse(ui("zh")), workDir: "/home/u/proj" }),
    "halvon-sessions:dev": JSON.stringify({
      sessions: {
        chat: [chatSession("s_zh", "New chat", { messageCount: 0 }), chatSession("s_zh2", "旅行计划")],
        cowork: [chatSession("w_zh", "New session", { mode: "cowork", messageCount: 0, workDir: "/home/u/proj" })],
        code: [],
        cua: [],
      },
      activeSessionId: { chat: "s_zh", cowork: "w_zh" },
    }),
    halvon_test_model_provider_rows: JSON.stringify([
      {
        id: "custom-1",
        name: "本地",
        baseUrl: "http://127.0.0.1:9/v1",
        model: "llama",
        testStatus: "success",
        testMessage: "Test passed",
      },
    ]),
  };
  await withPage({ storage, ...configAnswer({ baseUrl: "", model: "" }) }, async (page) => {
    const seen = [];
    const collect = async () => {
      const shown = await shownText(page);
      for (const t of english)
        if (new RegExp(`(?<![A-Za-z])${t.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}(?![A-Za-z])`).test(shown))
          seen.push(t);
    };
    await waitFor(page, () => !!document.querySelector('[data-testid="model-setup"]'));
    await collect();
    const { sessionId } = await send(page, "你好");
    await emit(page, "sidecar:token", {
      sessionId,
      text: "| 名称 | 大小 |\n| --- | --- |\n| 甲 | 1 |\n\n```js\nconst a = 1;\n```",
    });
    await emit(page, "sidecar:complete", { sessionId, reason: "success", traceId: "z1" });
    await send(page, "再来");
    await failTurn(page, sessionId, {
      code: "rate_limited",
      status: "429",
      message: "The model API is rate limiting requests (429)",
    });
    await waitFor(page, () => !!document.querySelector('[data-testid="turn-error"]'));
    await collect();
    await page.click('[data-testid="account-row"]');
    await collect();
    await page.keyboard.press("Escape");
    // Model Config, with a row tested earlier (its outcome kept from then) and the mode mapping.
    await page.keyboard.press("Control+Comma");
    await page.click('[data-testid="settings-nav-modelConfig"]');
    await waitFor(page, () => !!document.querySelector('[data-testid="provider-mapping"]'));
    await waitFor(page, () => !!document.querySelector('[data-testid="provider-message"]'));
    await collect();
    await page.keyboard.press("Escape");
    await draftTemplateFromTurn(page, "。然后写周报", collect);
    const detail = "The model API is rate limiting requests (429)";
    assert.deepEqual(
      [...new Set(seen)].filter((t) => !detail.includes(t)),
      [],
    );
  });
});

test("with the language English, no Chinese text shows on the main screens", async () => {
  const storage = {
    "halvon-ui": JSON.stringify({ ...JSON.parse(ui("en")), workDir: "/home/u/proj" }),
    "halvon-sessions:dev": JSON.stringify({
      sessions: {
        chat: [chatSession("s_en", "New chat", { messageCount: 0 })],
        cowork: [chatSession("w_en", "New session", { mode: "cowork", messageCount: 0, workDir: "/home/u/proj" })],
        code: [],
        cua: [],
      },
      activeSessionId: { chat: "s_en", cowork: "w_en" },
    }),
    halvon_test_model_provider_rows: JSON.stringify([
      {
        id: "custom-1",
        name: "Local",
        baseUrl: "http://127.0.0.1:9/v1",
        model: "llama",
        testStatus: "success",
        testMessage: "测试通过",
      },
    ]),
  };
  await withPage({ storage, ...configAnswer({ baseUrl: "", model: "" }) }, async (page) => {
    const seen = [];
    const collect = async () => {
      const shown = await shownText(page);
      seen.push(...(shown.match(/[^\n]*\p{Script=Han}[^\n]*/gu) ?? []));
    };
    await waitFor(page, () => !!document.querySelector('[data-testid="model-setup"]'));
    await collect();
    await page.keyboard.press("Control+Comma");
    await page.click('[data-testid="settings-nav-modelConfig"]');
    await waitFor(page, () => !!document.querySelector('[data-testid="provider-message"]'));
    await collect();
    await page.keyboard.press("Escape");
    const request = await draftTemplateFromTurn(page, "...and then the weekly report, please", collect);
    assert.doesNotMatch(request, /采购|附件|邮件/, "the request's examples are English");
    seen.push(...((await fieldValues(page)).match(/[^\n]*\p{Script=Han}[^\n]*/gu) ?? []));
    assert.deepEqual([...new Set(seen)], []);
  });
});
