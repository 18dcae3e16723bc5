// Composer attachments in the built page: a file parsed before the send leaves a parse card that
// is still there when the page is opened again and the session's history comes back from the engine.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, withCheckedPage, invokes, waitFor } from "./harness.mjs";

const env = useBrowser(before, after);
const UI = JSON.stringify({ activeMode: "chat", language: "en", showThinking: true, showToolCalls: true });
const HISTORY_KEY = "halvon_attachment_parse_history_v1";

const withPage = (setup, fn) => withCheckedPage(env, setup, fn);

test("a parse card survives a reload and returns after the user message it belongs to", async () => {
  let kept = {};
  let sessionId = "";
  await withPage(
    {
      storage: { "halvon-ui": UI },
      init: () => {
        window.__responders.pick_native_files = () => ["/home/u/notes.txt"];
        window.__responders.renderer_fs_read_text_file = () => "meeting notes";
        window.__responders.parse_attachment_for_context = () => ({
          status: "ready",
          parser: "text",
          name: "notes.txt",
          cacheKey: "k1",
          summary: "notes",
          fromCache: false,
        });
      },
    },
    async (page) => {
      await page.click('[data-testid="attach-button"]');
      await waitFor(page, () => document.querySelector(".composer")?.textContent.includes("notes.txt"));
      await page.fill('[data-testid="composer-input"]', "Summarise these");
      await page.press('[data-testid="composer-input"]', "Enter");
      await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message"));
      const [send] = await invokes(page, "send_message");
      sessionId = send.args.sessionId;
      assert.equal(send.args.attachments[0].parseStatus, "ready");
      await waitFor(page, () => document.querySelector('[data-testid="tool-card"]')?.dataset.state === "complete");
      // Everything the page keeps in browser storage goes over to the next page, as a reload keeps it,
      // once the session and its finished parse card are written there.
      await waitFor(
        page,
        ({ key, id }) =>
          JSON.parse(localStorage.getItem(key) || "{}")[id]?.[0]?.toolCalls?.[0]?.status === "complete" &&
          Object.keys(localStorage).some(
            (k) => k.startsWith("halvon-sessions") && localStorage.getItem(k).includes(id),
          ),
        { key: HISTORY_KEY, id: sessionId },
      );
      kept = await page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
    },
  );
  const history = JSON.parse(kept[HISTORY_KEY]);
  assert.deepEqual(Object.keys(history), [sessionId]);
  const [card] = history[sessionId];
  assert.equal(card.toolCalls[0].name, "ParseAttachment");
  assert.equal(card.toolCalls[0].status, "complete");
  assert.match(card.toolResults[0].output, /^Parse complete: success 1, failed 0, total 1\n- notes.txt: parsed$/);

  await withPage(
    {
      storage: kept,
      init: (id) => {
        // The engine keeps only the conversation; the parse card is the page's own.
        window.__responders.load_session = () => {
          setTimeout(
            () =>
              window.__emit("sidecar:sessionLoaded", {
                sessionId: id,
                messages: [
                  { role: "user", content: "Summarise these" },
                  { role: "assistant", content: "They are meeting notes." },
                ],
              }),
            0,
          );
          return null;
        };
      },
      initArg: sessionId,
    },
    async (page) => {
      await waitFor(page, () => window.__invokes.some((i) => i.cmd === "load_session"));
      await waitFor(page, () =>
        document.querySelector('[data-testid="message-list"]')?.textContent.includes("meeting notes."),
      );
      const order = await page.evaluate(() => {
        const list = document.querySelector('[data-testid="message-list"]');
        const user = [...list.querySelectorAll('[data-testid="user-message"]')].find((e) =>
          e.textContent.includes("Summarise"),
        );
        const cardEl = list.querySelector('[data-testid="tool-card"]');
        const answer = [...list.querySelectorAll("*")].find(
          (e) => e.children.length === 0 && e.textContent.includes("They are meeting notes."),
        );
        const before = (a, b) => !!(a && b && a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING);
        return { card: cardEl?.dataset.state, afterUser: before(user, cardEl), beforeAnswer: before(cardEl, answer) };
      });
      assert.deepEqual(order, { card: "complete", afterUser: true, beforeAnswer: true });
    },
  );
});
