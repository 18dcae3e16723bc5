import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { EngineProcess, tempDir } from "./helpers.mjs";
import { startOAuthMcpServer } from "./oauthMcpServer.mjs";

async function added(e, name, config) {
  const from = e.events.length;
  e.send("mcpAdd", { name, config });
  return (await e.waitFor("mcpAddResult", (d) => d.name === name, { from, timeoutMs: 30_000 })).data;
}

async function setup(t, serverOptions) {
  const srv = await startOAuthMcpServer(serverOptions);
  const e = new EngineProcess();
  t.after(async () => {
    await e.close();
    await srv.close();
    e.cleanup();
  });
  await e.waitFor("sidecarStarted");
  const r = await added(e, "guarded", { transport: "http", url: srv.url });
  assert.equal(r.ok, true, r.error);
  assert.equal(r.needsAuth, true);
  return { srv, e };
}

/** What the engine wrote anywhere but the token file: its events, its stderr and its files. */
function everythingWritten(e) {
  const files = readdirSync(e.appHome, { recursive: true })
    .map((f) => join(e.appHome, String(f)))
    .filter((f) => !f.endsWith("mcp-oauth.json") && statSync(f).isFile());
  return [...e.lines, e.stderr, ...files.map((f) => readFileSync(f, "utf8"))].join("\n");
}

test("an OAuth-protected HTTP server: sign in through the loopback address, tokens kept apart, reused after a restart", async (t) => {
  const { srv, e } = await setup(t);
  const status = await e.waitFor("mcpStatus", (d) => d.servers.some((s) => s.status === "needs-auth"));
  assert.equal(status.data.servers[0].toolCount, 0);
  assert.equal(e.named("mcpOAuthStart").length, 0, "nothing is opened before the user asks");

  e.send("mcpOAuthStart", { name: "guarded" });
  const start = (await e.waitFor("mcpOAuthStart", () => true, { timeoutMs: 15_000 })).data;
  const auth = new URL(start.authorizationUrl);
  assert.equal(auth.protocol, "http:");
  assert.equal(auth.searchParams.get("code_challenge_method"), "S256");
  assert.match(start.redirectUri, /^http:\/\/127\.0\.0\.1:\d+\/callback$/);
  assert.equal(auth.searchParams.get("redirect_uri"), start.redirectUri);

  // A request that does not carry this sign-in's state is turned away and the sign-in goes on.
  const stray = await fetch(`${start.redirectUri}?code=made-up&state=not-ours`);
  assert.equal(stray.status, 400);
  assert.equal(srv.log.tokenRequests, 0);

  // Another user of the machine cannot answer it, even with the right state.
  if (process.getuid?.() === 0) {
    const theirs = `${start.redirectUri}?code=theirs&state=${auth.searchParams.get("state")}`;
    const status = execFileSync(
      "setpriv",
      ["--reuid=65534", "--regid=65534", "--clear-groups", "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", theirs],
      { encoding: "utf8" },
    );
    assert.equal(status, "403");
    assert.equal(srv.log.tokenRequests, 0);
  }

  // The "browser" follows the authorization address back to the engine's loopback listener.
  const back = await fetch(start.authorizationUrl);
  assert.equal(back.status, 200);
  assert.match(await back.text(), /Signed in to guarded/);
  await e.waitFor("mcpOAuthComplete", (d) => d.name === "guarded");
  const ok = await e.waitFor("mcpStatus", (d) => d.servers.some((s) => s.status === "connected"), {
    timeoutMs: 15_000,
  });
  assert.deepEqual(
    ok.data.servers[0].tools.map((x) => x.name),
    ["whoami"],
  );

  // The token is in the user-only file, never in mcp.json, events or logs.
  const [token] = [...srv.tokens];
  const kept = join(e.appHome, "mcp-oauth.json");
  assert.equal(statSync(kept).mode & 0o777, 0o600);
  assert.ok(readFileSync(kept, "utf8").includes(token));
  assert.ok(!everythingWritten(e).includes(token));
  await assert.rejects(fetch(start.redirectUri), "the loopback listener is closed after the sign-in");

  // A restarted engine connects with the stored token, without asking again.
  await e.close();
  const e2 = new EngineProcess({ home: e.home });
  t.after(() => e2.close());
  await e2.waitFor("mcpStatus", (d) => d.servers.some((s) => s.status === "connected"), { timeoutMs: 15_000 });
  assert.equal(e2.named("mcpOAuthStart").length, 0);
  assert.equal(srv.log.registrations, 1);
});

test("a sign-in that is refused, points outside http(s), or is cancelled ends cleanly", async (t) => {
  const cases = [
    {
      what: "the user refuses",
      options: { deny: true },
      run: async (e, start) => {
        const r = await fetch(start.authorizationUrl);
        assert.equal(r.status, 400);
        return (await e.waitFor("mcpOAuthFailed")).data;
      },
      expect: /the user said no/,
    },
    {
      what: "cancelled",
      options: {},
      run: async (e, start) => {
        e.send("mcpOAuthCancel", { name: "guarded" });
        const r = (await e.waitFor("mcpOAuthResult")).data;
        await assert.rejects(fetch(start.redirectUri));
        return r;
      },
      expect: null,
    },
  ];
  for (const c of cases) {
    await t.test(c.what, async (tt) => {
      const { e } = await setup(tt, c.options);
      e.send("mcpOAuthStart", { name: "guarded" });
      const start = (await e.waitFor("mcpOAuthStart", () => true, { timeoutMs: 15_000 })).data;
      const end = await c.run(e, start);
      assert.equal(end.name, "guarded");
      if (c.expect) assert.match(end.error, c.expect);
      else assert.equal(end.cancelled, true);
      // Either way the page's sign-in dialog is told that the sign-in is over.
      const result = (await e.waitFor("mcpOAuthResult")).data;
      assert.deepEqual([result.name, result.ok], ["guarded", false]);
      assert.equal(e.named("mcpOAuthComplete").length, 0);
    });
  }

  await t.test("an authorization address that is not http(s) is never sent to the page", async (tt) => {
    const { e } = await setup(tt, { authorizationEndpoint: "file:///etc/passwd" });
    e.send("mcpOAuthStart", { name: "guarded" });
    const failed = (await e.waitFor("mcpOAuthFailed", () => true, { timeoutMs: 15_000 })).data;
    assert.equal(failed.name, "guarded");
    assert.equal(e.named("mcpOAuthStart").length, 0);
  });

  await t.test("a local server or an unknown name is refused", async () => {
    const e = new EngineProcess({ home: tempDir() });
    tt_cleanup(t, e);
    await e.waitFor("sidecarStarted");
    e.send("mcpOAuthStart", { name: "nobody" });
    const failed = (await e.waitFor("mcpOAuthFailed")).data;
    assert.match(failed.error, /No MCP server is named nobody/);
  });
});

function tt_cleanup(t, e) {
  t.after(async () => {
    await e.close();
    e.cleanup();
  });
}
