// The sign-in gate, the environment selector and phone binding against a stub shell.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, openPage, emit, invokes, waitFor } from "./harness.mjs";

const env = useBrowser(before, after);
const english = { "halvon-ui": JSON.stringify({ activeMode: "chat", language: "en" }) };
const gateGone = () => !document.querySelector('[data-testid="signin-gate"]');

test("the gate covers the window until a browser sign-in comes back, and a failed sign-in shows the error box", async () => {
  const { page, context, errors } = await openPage(env.browser, env.url, { signedIn: false, storage: english });
  try {
    await page.waitForSelector('[data-testid="signin-login"]');
    await page.evaluate(() => {
      window.__responders.exchange_gatewyn_desktop_code = (a) => (a.code === "one-time" ? "fresh-token" : null);
      window.__responders.gatewyn_current_user = (a) => {
        if (a.token !== "fresh-token")
          throw window.__shellError("Gatewyn current user request failed: nope (HTTP 401) @ x");
        return { data: { id: "u1", email: "a@example.com", phone_bound: true } };
      };
      let saved = "";
      window.__responders.save_auth_token_for_env = (a) => void (saved = a.token);
      window.__responders.get_auth_token_for_env = () => saved;
    });
    // A sign-in that ends in an error keeps the gate and shows its error box.
    await emit(page, "auth:login-error", {});
    await page.waitForSelector('[data-testid="signin-gate-error"]');

    await page.click('[data-testid="signin-login"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "start_login_flow"));
    const [call] = await invokes(page, "start_login_flow");
    assert.deepEqual(
      [call.args.authBackend, call.args.loginPath, call.args.envKey],
      ["gatewyn", "/account/login", "local"],
    );
    assert.ok(call.args.gatewynAuthBase.startsWith("http://127.0.0.1:"));

    await emit(page, "auth:login-callback", { traceId: "t", hasGoogleToken: false, code: "one-time" });
    await waitFor(page, gateGone);
    await page.waitForSelector('[data-testid="mode-chat"]');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("the environment selector lists the remote environments and re-validates the chosen one", async () => {
  const { page, context } = await openPage(env.browser, env.url, { signedIn: false, storage: english });
  try {
    await waitFor(page, () => document.querySelectorAll("#auth-environment option").length === 2);
    const options = await page.$$eval("#auth-environment option", (o) => o.map((x) => x.value));
    assert.deepEqual(options, ["local", "local-alt"]);
    await page.selectOption("#auth-environment", "local-alt");
    await waitFor(page, () =>
      window.__invokes.some((i) => i.cmd === "get_auth_token_for_env" && i.args.envKey === "local-alt"),
    );
    assert.equal(await page.evaluate(() => localStorage.getItem("halvon_auth_env")), "local-alt");
  } finally {
    await context.close();
  }
});

test("a user without a phone binds one; a number bound elsewhere asks before it moves", async () => {
  const { page, context } = await openPage(env.browser, env.url, {
    storage: english,
    profile: { id: "u2", email: "b@example.com", phone_bound: false },
  });
  try {
    await page.waitForSelector('[data-testid="phone-binding"]');
    const send = page.locator('[data-testid="phone-send-code"]');
    // A pasted number with the country code, blanks and hyphens keeps its 11 digits.
    await page.fill("#phone-binding-phone", "+86 139-0013-9000");
    assert.equal(await page.inputValue("#phone-binding-phone"), "13900139000");
    await page.fill("#phone-binding-phone", "12000000000");
    assert.equal(await send.isDisabled(), true);
    await page.fill("#phone-binding-phone", "13900139000");
    await send.click();
    await waitFor(page, () => document.querySelector('[data-testid="phone-send-code"]')?.textContent?.endsWith("s"));
    assert.equal(await send.isDisabled(), true);
    await page.fill("#phone-binding-code", "12a34");
    assert.equal(await page.inputValue("#phone-binding-code"), "1234");
    await page.click('[data-testid="phone-bind"]');
    await page.waitForSelector('[data-testid="phone-force-confirm"]');
    await page.evaluate(() => (window.__profile = { ...window.__profile, phone_bound: true }));
    await page.click('[data-testid="phone-force-bind"]');
    await waitFor(page, () => !document.querySelector('[data-testid="phone-binding"]'));
  } finally {
    await context.close();
  }
});
