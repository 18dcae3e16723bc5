// Edge cases of the conversation view that only a rendered page shows.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, openPage, emit, invokes, waitFor } from "./harness.mjs";

const env = useBrowser(before, after);
const ui = (extra = {}) =>
  JSON.stringify({ activeMode: "chat", language: "en", showThinking: true, showToolCalls: true, ...extra });

async function withTurn(storage, fn) {
  const { page, context, errors } = await openPage(env.browser, env.url, { storage: { "halvon-ui": storage } });
  try {
    await page.fill('[data-testid="composer-input"]', "Go");
    await page.press('[data-testid="composer-input"]', "Enter");
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message"));
    const [send] = await invokes(page, "send_message");
    await fn(page, send.args.sessionId);
    assert.deepEqual(errors, [], "no page errors");
  } finally {
    await context.close();
  }
}

test("a tool output of 5,000 characters shows its first 2,000 and the truncation line", async () => {
  await withTurn(ui(), async (page, sessionId) => {
    await emit(page, "sidecar:toolCall", {
      sessionId,
      id: "c1",
      name: "Bash",
      args: { command: "cat big" },
      status: "running",
    });
    await emit(page, "sidecar:toolResult", {
      sessionId,
      id: "c1",
      name: "Bash",
      output: "y".repeat(5000),
      isError: false,
    });
    await emit(page, "sidecar:complete", { sessionId, reason: "success", traceId: "t1" });
    await waitFor(page, () => !!document.querySelector('[data-testid="assistant-message"] [data-testid="tool-card"]'));
    await page.click('[data-testid="assistant-message"] .tool-card-header');
    await waitFor(page, () => !!document.querySelector(".tool-pre"));
    const shown = await page.evaluate(() =>
      [...document.querySelectorAll(".tool-pre")].map((p) => p.textContent).find((t) => t.startsWith("yyy")),
    );
    assert.equal(shown.length, 2000);
    assert.match(await page.locator(".tool-truncated").textContent(), /output truncated/);
  });
});

test("with tool cards off, only computer-use and failed cards are visible", async () => {
  await withTurn(ui({ showToolCalls: false }), async (page, sessionId) => {
    await emit(page, "sidecar:toolCall", {
      sessionId,
      id: "ok",
      name: "Read",
      args: { file_path: "/a/b.txt" },
      status: "running",
    });
    await emit(page, "sidecar:toolResult", { sessionId, id: "ok", name: "Read", output: "fine", isError: false });
    await emit(page, "sidecar:toolCall", {
      sessionId,
      id: "bad",
      name: "Bash",
      args: { command: "false" },
      status: "running",
    });
    await emit(page, "sidecar:toolResult", {
      sessionId,
      id: "bad",
      name: "Bash",
      output: "Error: exit 1",
      isError: true,
    });
    await emit(page, "sidecar:toolCall", {
      sessionId,
      id: "cu",
      name: "ComputerUse",
      args: { task: "open the browser" },
      status: "running",
    });
    await emit(page, "sidecar:token", { sessionId, text: "Done." });
    await waitFor(page, () =>
      document.querySelector('[data-testid="streaming-message"]')?.textContent.includes("Done."),
    );
    const names = await page.evaluate(() =>
      [...document.querySelectorAll('[data-testid="streaming-message"] [data-testid="tool-card"] .tool-name')].map(
        (n) => n.textContent,
      ),
    );
    assert.deepEqual(names.sort(), ["Bash", "ComputerUse"]);
  });
});

test("a compaction from 120,000 to 20,000 tokens shows 100k freed", async () => {
  await withTurn(ui(), async (page, sessionId) => {
    await emit(page, "sidecar:compactSummary", {
      sessionId,
      summary: "Earlier talk, summed up.",
      messagesSummarized: 12,
      tokensBefore: 120000,
      tokensAfter: 20000,
    });
    await waitFor(page, () =>
      document.querySelector('[data-testid="message-list"]')?.textContent.includes("100k tokens freed"),
    );
  });
});
