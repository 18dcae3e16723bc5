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

// Both flavors (a test build may switch to the enterprise one) wait the same way.
for (const flavor of ["personal", "enterprise"])
  test(`while the browser sign-in runs, the gate shows the link to copy or open again, the opener's error and a cancel (${flavor})`, async () => {
    const storage = { ...english, halvon_dev_auth_flavor: flavor };
    const { page, context, errors } = await openPage(env.browser, env.url, { signedIn: false, storage });
    try {
      await page.evaluate(() => {
        Object.defineProperty(navigator, "clipboard", {
          configurable: true,
          value: { writeText: async (text) => void (window.__copied = text) },
        });
        window.__responders["plugin:shell|open"] = () => {
          throw window.__shellError("failed to open: no browser");
        };
      });
      await page.click('[data-testid="signin-login"]');
      await page.waitForSelector('[data-testid="signin-wait"]');
      const link = "http://127.0.0.1:7880/account/login?next=http%3A%2F%2F127.0.0.1%3A41000%2Fauth%2Flogin";
      await emit(page, "auth:login-url", { loginUrl: link });
      await waitFor(page, (l) => document.querySelector('[data-testid="signin-wait-link-url"]')?.value === l, link);
      assert.equal(await page.getAttribute('[data-testid="signin-wait-link-url"]', "readonly"), "");
      assert.equal(await page.locator('[data-testid="signin-wait-link-error"]').count(), 0);

      await emit(page, "auth:login-open-failed", { loginUrl: link, message: "xdg-open exited with status 4" });
      await page.waitForSelector('[data-testid="signin-wait-link-error"]');
      assert.equal(
        await page.textContent('[data-testid="signin-wait-link-error"]'),
        "No browser could be started: xdg-open exited with status 4. Open the link by hand.",
      );
      await page.click('[data-testid="signin-wait-link-copy"]');
      await waitFor(page, (l) => window.__copied === l, link);
      // Opening again through the shell fails too: its reason replaces the native one.
      await page.click('[data-testid="signin-wait-link-open"]');
      await waitFor(page, () =>
        document
          .querySelector('[data-testid="signin-wait-link-error"]')
          ?.textContent.includes("failed to open: no browser"),
      );
      assert.deepEqual(
        (await invokes(page, "plugin:shell|open")).map((i) => i.args.path),
        [link],
      );

      // Cancel tells the native side and returns to the sign-in button; a late event changes nothing.
      await page.click('[data-testid="signin-wait-cancel"]');
      await page.waitForSelector('[data-testid="signin-login"]');
      assert.equal((await invokes(page, "cancel_login_flow")).length, 1);
      await emit(page, "auth:login-open-failed", { loginUrl: link, message: "late" });
      assert.equal(await page.locator('[data-testid="signin-wait"]').count(), 0);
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
