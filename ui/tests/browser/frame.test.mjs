// The frame around the conversation: language, sessions in the sidebar, loading a session.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, openPage, emit, invokes, waitFor, settled } from "./harness.mjs";

const env = useBrowser(before, after);

const chatSession = (id, title, messageCount = 2) => ({
  id,
  mode: "chat",
  title,
  createdAt: Date.now() - 60000,
  updatedAt: Date.now() - 60000,
  messageCount,
  workDir: null,
  pinned: false,
});

/** The page in chat mode, in English, with these chats; the first is open. */
const openChats = (chats) =>
  openPage(env.browser, env.url, {
    storage: {
      "halvon-ui": JSON.stringify({ activeMode: "chat", language: "en" }),
      "halvon-sessions:dev": JSON.stringify({
        sessions: { chat: chats, cowork: [], code: [], cua: [] },
        activeSessionId: { chat: chats[0].id },
      }),
    },
  });

test("the interface starts in Chinese and switches to English at once", async () => {
  const { page, context } = await openPage(env.browser, env.url, {
    storage: { "halvon-ui": JSON.stringify({ activeMode: "chat" }) },
  });
  try {
    await waitFor(page, () => document.querySelector('[data-testid="mode-chat"]')?.textContent === "聊天");
    assert.equal((await page.locator('[data-testid="send-button"]').textContent()).trim(), "发送");
    await page.click('[data-testid="account-row"]');
    await page.click('[data-testid="language-menu"]');
    await page.click('[data-testid="language-en"]');
    await waitFor(page, () => document.querySelector('[data-testid="mode-chat"]')?.textContent === "Chat");
    assert.equal((await page.locator('[data-testid="send-button"]').textContent()).trim(), "Send");
    await waitFor(page, () =>
      window.__invokes.some((i) => i.cmd === "set_native_app_language" && i.args.language === "en"),
    );
  } finally {
    await context.close();
  }
});

test("opening a session from the sidebar loads it from the engine and shows its messages", async () => {
  const { page, context } = await openChats([
    chatSession("session_a", "First chat"),
    chatSession("session_b", "Second chat"),
  ]);
  try {
    await page.evaluate(() => {
      window.__responders.load_session = () => null;
    });
    await page.click('[data-session-id="session_b"] .session-title');
    await waitFor(page, () =>
      window.__invokes.some((i) => i.cmd === "load_session" && i.args.sessionId === "session_b"),
    );
    await emit(page, "sidecar:sessionLoaded", {
      sessionId: "session_b",
      messages: [
        { role: "user", content: "What is 2+2?", timestamp: 1 },
        {
          role: "assistant",
          content: "It is **4**.",
          tool_calls: [{ id: "c1", function: { name: "Bash", arguments: '{"command":"expr 2 + 2"}' } }],
          timestamp: 2,
        },
        { role: "tool", tool_call_id: "c1", content: "4" },
        { role: "user", content: "[System: TodoWrite reminder]", timestamp: 3 },
      ],
    });
    await waitFor(page, () => document.querySelector('[data-testid="message-list"]')?.textContent.includes("It is 4."));
    assert.equal(await page.locator('[data-testid="user-message"]').count(), 1, "system notes are not shown");
    assert.equal(await page.locator('[data-testid="title-text"]').textContent(), "Second chat");
  } finally {
    await context.close();
  }
});

test("a new session from the sidebar is created at the engine, and deleting it removes it on both sides", async () => {
  const { page, context } = await openPage(env.browser, env.url, {
    storage: { "halvon-ui": JSON.stringify({ activeMode: "chat", language: "en" }) },
  });
  try {
    await page.click('[data-testid="new-session"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "new_chat"));
    const [created] = await invokes(page, "new_chat");
    assert.match(created.args.sessionId, /^session_[0-9a-z]+_[0-9a-z]{4}$/);
    const row = page.locator(`[data-session-id="${created.args.sessionId}"]`);
    assert.match(await row.textContent(), /New chat/);
    await row.locator('button[aria-label="More actions"]').click();
    await page.getByRole("menuitem", { name: "Delete session" }).click();
    await row.getByRole("button", { name: "Confirm" }).click();
    await waitFor(
      page,
      (id) => window.__invokes.some((i) => i.cmd === "delete_session" && i.args.sessionId === id),
      created.args.sessionId,
    );
    await waitFor(page, (id) => !document.querySelector(`[data-session-id="${id}"]`), created.args.sessionId);
    const stored = await page.evaluate(
      () => new Promise((r) => setTimeout(() => r(localStorage.getItem("halvon-sessions:dev")), 700)),
    );
    assert.ok(!stored.includes(created.args.sessionId), "the deleted session leaves browser storage");
  } finally {
    await context.close();
  }
});

test("/resume lists the engine's saved sessions and picking one loads it", async () => {
  const { page, context } = await openPage(env.browser, env.url, {
    storage: { "halvon-ui": JSON.stringify({ activeMode: "chat", language: "en" }) },
  });
  try {
    await page.fill('[data-testid="composer-input"]', "/resume");
    await page.press('[data-testid="composer-input"]', "Enter");
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "list_sessions"));
    assert.deepEqual((await invokes(page, "list_sessions"))[0].args, {
      query: null,
      limit: null,
      mode: "chat",
      workDir: null,
      includeAll: false,
    });
    await emit(page, "sidecar:sessionList", {
      sessions: [{ id: "old_1", mode: "chat", title: "Trip plan", updatedAt: 1700000000000, messageCount: 4 }],
    });
    await page.getByRole("dialog").getByText("Trip plan").click();
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "load_session" && i.args.sessionId === "old_1"));
    await emit(page, "sidecar:sessionLoaded", {
      sessionId: "old_1",
      messages: [
        { role: "user", content: "Plan a trip" },
        { role: "assistant", content: "Day one: the coast." },
      ],
    });
    await waitFor(page, () =>
      document.querySelector('[data-testid="message-list"]')?.textContent.includes("Resumed session: Trip plan"),
    );
    assert.match(await page.locator('[data-testid="message-list"]').textContent(), /Day one: the coast\./);
  } finally {
    await context.close();
  }
});

test("in Work mode a first send asks for a folder, and the picked folder goes with the message", async () => {
  const { page, context } = await openPage(env.browser, env.url, {
    storage: { "halvon-ui": JSON.stringify({ activeMode: "cowork", language: "en" }) },
  });
  try {
    await page.evaluate(() => {
      window.__responders.pick_native_directory = () => "/home/user/reports";
    });
    await page.fill('[data-testid="composer-input"]', "Summarise the folder");
    await page.press('[data-testid="composer-input"]', "Enter");
    await page.getByRole("menuitem", { name: "Add project" }).click();
    await waitFor(page, () =>
      window.__invokes.some(
        (i) => i.cmd === "set_work_dir" && i.args.path === "/home/user/reports" && i.args.sessionId,
      ),
    );
    await waitFor(page, () => document.querySelector('[data-testid="workdir-chip"]')?.textContent.includes("reports"));
    assert.equal((await invokes(page, "send_message")).length, 0, "nothing was sent without a folder");
    await page.fill('[data-testid="composer-input"]', "Summarise the folder");
    await page.press('[data-testid="composer-input"]', "Enter");
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message"));
    const [send] = await invokes(page, "send_message");
    assert.equal(send.args.mode, "cowork");
    const [setDir] = await invokes(page, "set_work_dir");
    assert.equal(setDir.args.path, "/home/user/reports");
    assert.equal(setDir.args.sessionId, send.args.sessionId, "the folder's new session carries the message");
  } finally {
    await context.close();
  }
});

test("keyboard: Ctrl+number switches mode, Escape in the composer does not stop the turn but outside it does", async () => {
  const { page, context } = await openPage(env.browser, env.url, {
    storage: { "halvon-ui": JSON.stringify({ activeMode: "chat", language: "en" }) },
  });
  try {
    await page.fill('[data-testid="composer-input"]', "long task");
    await page.press('[data-testid="composer-input"]', "Enter");
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message"));
    await page.press('[data-testid="composer-input"]', "Escape");
    await settled(page);
    assert.equal((await invokes(page, "abort")).length, 0, "Escape while typing keeps the turn");
    await page.locator('[data-testid="message-list"]').click();
    await page.keyboard.press("Escape");
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "abort"));
    await page.keyboard.press("Control+2");
    await waitFor(
      page,
      () => document.querySelector('[data-testid="mode-code"]')?.getAttribute("aria-selected") === "true",
    );
    await page.keyboard.press("Control+Shift+2");
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "abort_cua"));
    assert.equal(
      await page.locator('[data-testid="mode-code"]').getAttribute("aria-selected"),
      "true",
      "Ctrl+Shift+2 does not switch mode",
    );
  } finally {
    await context.close();
  }
});

test("a session switch that fails returns to the previous session and says so", async () => {
  const sessions = {
    sessions: {
      chat: [chatSession("session_a", "First chat"), chatSession("session_b", "Broken chat")],
      cowork: [],
      code: [],
      cua: [],
    },
    activeSessionId: { chat: "session_a" },
  };
  const { page, context } = await openPage(env.browser, env.url, {
    storage: {
      "halvon-ui": JSON.stringify({ activeMode: "chat", language: "en" }),
      "halvon-sessions:dev": JSON.stringify(sessions),
    },
  });
  try {
    await page.evaluate(() => {
      window.__responders.load_session = (a) => {
        if (a.sessionId === "session_b") throw new Error("engine refused");
        return null;
      };
      window.__responders.new_chat = (a) => {
        if (a.sessionId === "session_b") throw new Error("engine refused");
        return null;
      };
    });
    await page.click('[data-session-id="session_b"] .session-title');
    await waitFor(page, () =>
      document.querySelector('[role="alert"]')?.textContent.includes("Failed to switch sessions"),
    );
    assert.equal(await page.locator('[data-testid="title-text"]').textContent(), "First chat");
    assert.match(await page.locator(".session-row.active").textContent(), /First chat/);
  } finally {
    await context.close();
  }
});

test("the composer keeps its controls inside its box in a window at the minimum size", async () => {
  const { page, context } = await openPage(env.browser, env.url, {
    storage: { "halvon-ui": JSON.stringify({ activeMode: "cowork", language: "en" }) },
  });
  try {
    await page.setViewportSize({ width: 960, height: 640 });
    await waitFor(page, () => !!document.querySelector('[data-testid="send-button"]'));
    const outside = await page.evaluate(() => {
      const box = document.querySelector(".composer").getBoundingClientRect();
      return [...document.querySelectorAll(".composer-controls > *, .composer-actions > *")]
        .filter((el) => {
          const r = el.getBoundingClientRect();
          return r.width > 0 && (r.left < box.left - 0.5 || r.right > box.right + 0.5);
        })
        .map((el) => el.getAttribute("data-testid") || el.className || el.textContent);
    });
    assert.deepEqual(outside, []);
  } finally {
    await context.close();
  }
});

test("a long session title keeps the sidebar's room after the sign-in screen's small window", async () => {
  const { page, context } = await openChats([chatSession("session_a", "Budget review notes")]);
  try {
    const shown = () =>
      page.evaluate(() => {
        const text = document.querySelector(".session-row .title-text");
        return {
          width: Math.round(document.querySelector('[data-testid="left-sidebar"]').getBoundingClientRect().width),
          whole: text.scrollWidth <= text.clientWidth,
        };
      });
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.waitForSelector(".session-row");
    assert.deepEqual(await shown(), { width: 256, whole: true });
    // The sign-in screen, then the window's own size again.
    await page.setViewportSize({ width: 800, height: 600 });
    await waitFor(
      page,
      () => document.querySelector('[data-testid="left-sidebar"]').getBoundingClientRect().width === 200,
    );
    await page.setViewportSize({ width: 1280, height: 900 });
    await waitFor(
      page,
      () => document.querySelector('[data-testid="left-sidebar"]').getBoundingClientRect().width > 200,
    );
    assert.deepEqual(await shown(), { width: 256, whole: true });
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("halvon-ui")).leftSidebarWidth ?? 256), 256);
  } finally {
    await context.close();
  }
});
