// The model the user picks is the model the engine is told to use, with the member's key.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, withCheckedPage, emit, invokes, waitFor } from "./harness.mjs";

const STORAGE = {
  "halvon-ui": JSON.stringify({ activeMode: "chat", language: "en" }),
  halvon_selected_model: "halvon-fleetwing",
};
const env = useBrowser(before, after);
const withPage = (setup, fn) => withCheckedPage(env, setup, fn);

/** The model keys the engine was sent, in order: [what, value, managed]. */
const modelPushes = async (page) =>
  (await invokes(page))
    .filter((i) => i.cmd === "switch_model" || (i.cmd === "set_config" && ["baseUrl", "model"].includes(i.args.key)))
    .map((i) => (i.cmd === "switch_model" ? ["switch_model", i.args.model, !!i.args.managed] : [i.args.key, i.args.value, !!i.args.managed]));

test("Fast/Expert sends the other model to the engine, again after a restart, and sends carry the member's key", async () => {
  await withPage({ storage: STORAGE }, async (page) => {
    const base = new URL(env.url).origin + "/model/v1";
    // After the sign-in sync the routes have the member's base address.
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "switch_model"));
    await page.evaluate(() => window.__invokes.splice(0));
    await page.click('[data-testid="model-button"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "set_config" && i.args.key === "model"));
    assert.deepEqual(await modelPushes(page), [
      ["baseUrl", base, true],
      ["switch_model", "halvon-brain", true],
      ["model", "halvon-brain", true],
    ]);
    assert.equal((await page.textContent('[data-testid="model-button"]')).trim(), "Expert");

    await page.evaluate(() => window.__invokes.splice(0));
    await emit(page, "sidecar:restarted", { attempts: 1 });
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "set_config" && i.args.key === "model"));
    assert.deepEqual((await modelPushes(page)).slice(0, 3), [
      ["baseUrl", base, true],
      ["switch_model", "halvon-brain", true],
      ["model", "halvon-brain", true],
    ]);

    await page.fill('[data-testid="composer-input"]', "Hello");
    await page.press('[data-testid="composer-input"]', "Enter");
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message"));
    const all = await invokes(page);
    const keys = all
      .slice(0, all.findIndex((i) => i.cmd === "send_message"))
      .filter((i) => i.cmd === "set_config" && i.args.key === "apiKey");
    assert.equal(keys[keys.length - 1].args.value, "sk-browser-member-key");
    const stored = await page.evaluate(() => JSON.stringify(localStorage));
    assert.ok(!stored.includes("browser-member-key"), "no key in browser storage");
  });
});

test("a send without a member key is stopped and says why", async () => {
  const profile = { id: "u-nokey", email: "nokey@example.com", nickname: "No key", phone_bound: true };
  await withPage({ storage: STORAGE, profile }, async (page) => {
    await page.fill('[data-testid="composer-input"]', "Hello");
    await page.press('[data-testid="composer-input"]', "Enter");
    await waitFor(page, () => document.querySelector('[data-testid="turn-error"]'));
    const banner = await page.textContent('[data-testid="turn-error"]');
    assert.match(banner, /Message not sent/);
    assert.match(banner, /Cloud account bootstrap completed without an API key/);
    assert.deepEqual(await invokes(page, "send_message"), []);
  });
});

test("a key an older version left in browser storage moves into the keyring and leaves storage", async () => {
  const storage = { ...STORAGE, halvon_test_api_key: "sk-legacy-key", halvon_api_key: "sk-older-key" };
  await withPage({ storage }, async (page) => {
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "save_api_key_for_env"));
    const [first] = await invokes(page, "save_api_key_for_env");
    assert.equal(first.args.key, "sk-legacy-key");
    const stored = await page.evaluate(() => JSON.stringify(localStorage));
    assert.ok(!/sk-legacy-key|sk-older-key|"halvon_test_api_key"|"halvon_api_key"/.test(stored), stored);
  });
});
