import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, flush } from "../test-support/fakeShell";
import credentialShapes from "../../tests/fixtures/credential-shapes.json";
import {
  appLogger,
  buildConsoleRecord,
  createTraceId,
  getDeviceId,
  normalizeLevels,
  resetLogBridgeForTests,
  syncRuntimeLogConfig,
} from "./logger";

beforeEach(() => localStorage.clear());

describe("front-end logger", () => {
  it.each([
    [undefined, ["audit", "error", "warn", "info"]],
    ["DEBUG, info,verbose", ["info", "debug"]],
    ["nothing,known", ["audit", "error", "warn", "info"]],
    ["", ["audit", "error", "warn", "info"]],
  ])("normalises the stored levels %j to %j", (stored, levels) =>
    expect(normalizeLevels(stored ?? "")).toEqual(levels),
  );

  it("writes records through append_log with source frontend, pushes the levels once and keeps debug out by default", async () => {
    const shell = installFakeShell();
    appLogger.child({ component: "composer" }).info("composer.send.start", "Sending", { sessionId: "s" });
    appLogger.debug("x.debug", "hidden");
    appLogger.warn("x.warn", "shown");
    await flush();
    const entries = shell.logEvents() as unknown as Record<string, unknown>[];
    expect(entries.map((e) => [e.level, e.component, e.event, e.source])).toEqual([
      ["info", "composer", "composer.send.start", "frontend"],
      ["warn", "app", "x.warn", "frontend"],
    ]);
    expect(shell.calls("set_runtime_log_config").map((c) => c.args)).toEqual([
      { logToFile: true, logLevels: ["audit", "error", "warn", "info"] },
    ]);
  });

  it("sends a changed level list once, also when two callers ask at the same time, and again after a failure", async () => {
    let fail = true;
    const shell = installFakeShell({
      set_runtime_log_config: () => {
        if (fail) throw new Error("closed");
      },
    });
    resetLogBridgeForTests();
    await syncRuntimeLogConfig(true, ["audit", "error"]);
    fail = false;
    await Promise.all([syncRuntimeLogConfig(true, ["audit", "error"]), syncRuntimeLogConfig(true, "audit,error")]);
    await syncRuntimeLogConfig(true, ["audit", "error"]);
    expect(shell.calls("set_runtime_log_config")).toHaveLength(2);
  });

  it("records a tagged console warning with its tag as component and its word as event", () => {
    const err = new Error("boom");
    const r = buildConsoleRecord("warn", ["[tracking] person identity sync failed:", err]);
    expect(r).toMatchObject({
      level: "warn",
      component: "tracking",
      event: "person",
      message: "[tracking] person identity sync failed: Error: boom",
    });
    expect(r.data).toEqual([{ name: "Error", message: "boom", stack: err.stack }]);
    expect(buildConsoleRecord("log", [])).toMatchObject({
      component: "legacy-console",
      event: "console.info",
      message: "[empty log]",
    });
  });

  it("keeps one device id and makes trace ids with their prefix", () => {
    const id = getDeviceId();
    expect(id).toMatch(/^desktop-/);
    expect(getDeviceId()).toBe(id);
    expect(createTraceId("msg")).toMatch(/^msg_[0-9a-f-]{36}$/);
  });
});

describe("log redaction", () => {
  // The table the engine and the native log test against as well, written with their marker.
  const pageText = (text: string) => text.replaceAll("[REDACTED]", "[redacted]");

  it.each(credentialShapes.hidden)(
    "hides the credential in %j in the record's message and data",
    async (text, want) => {
      const shell = installFakeShell();
      appLogger.info("x.cred", text, { data: { note: text } });
      await flush();
      const [entry] = shell.logEvents() as unknown as { message: string; data: { note: string } }[];
      expect(entry.message).toBe(pageText(want));
      expect(entry.data.note).toBe(pageText(want));
    },
  );

  it.each(credentialShapes.kept)("keeps the near-spelling %j as it is", async (text) => {
    const { redactText } = await import("./logger");
    expect(redactText(text)).toBe(text);
  });

  // The shapes are RE2 syntax run by re2js, linear in the text; JavaScript's own regular
  // expressions backtrack on texts such as "eyJ-" repeated. Seen without timing: no shape's
  // pattern reaches them.
  it("never runs a credential shape with the page's backtracking regular expressions", async () => {
    const { redactText } = await import("./logger");
    const { CREDENTIAL_SHAPES } = await import("./generated/credentialShapes");
    const patterns = new Set(CREDENTIAL_SHAPES.map((s) => s.pattern));
    const ran: string[] = [];
    const exec = RegExp.prototype.exec;
    RegExp.prototype.exec = function (this: RegExp, text: string) {
      ran.push(this.source);
      return exec.call(this, text);
    };
    try {
      for (const [text] of credentialShapes.hidden) redactText(text);
    } finally {
      RegExp.prototype.exec = exec;
    }
    expect(ran.filter((source) => patterns.has(source))).toEqual([]);
  });

  // A compiled pattern is kept for the page's life; most shapes never meet a text that may hold one.
  it("compiles a shape's pattern only once a text may hold it, and once", async () => {
    vi.resetModules();
    const { RE2JS } = await import("re2js");
    const compile = vi.spyOn(RE2JS, "compile");
    try {
      const shapes = await import("./generated/credentialShapes");
      const compiled = () => compile.mock.calls.length;
      expect(compiled()).toBe(0);
      shapes.redactCredentialShapes("nothing to hide here", "[redacted]");
      // Start-up texts about keys name no credential: they must not cost the patterns' compilation.
      shapes.redactCredentialShapes("[tracking] disabled: the analytics key setting is missing", "[redacted]");
      shapes.redactCredentialShapes(
        "Model endpoint: base URL from nowhere (not set), API key from nowhere",
        "[redacted]",
      );
      expect(compiled()).toBe(0);
      expect(shapes.redactCredentialShapes("password=hunter2", "[redacted]")).not.toContain("hunter2");
      const afterOne = compiled();
      expect(afterOne).toBeGreaterThan(0);
      expect(afterOne).toBeLessThan(shapes.CREDENTIAL_SHAPES.length);
      shapes.redactCredentialShapes("password=hunter2", "[redacted]");
      expect(compiled()).toBe(afterOne);
    } finally {
      compile.mockRestore();
    }
  });

  // The log keeps 2000 characters of a text; a model's error answer of hundreds of thousands of
  // characters is searched only as far as that, and comes out as the log would keep it.
  it("searches a long record text only as far as the log keeps it", async () => {
    const shell = installFakeShell();
    const long = "token=abc123 " + "eyJ-".repeat(100_000) + " password=hunter2";
    appLogger.error("model.failed", long, { data: { answer: long } });
    await flush();
    const [entry] = shell.logEvents() as unknown as { message: string; data: { answer: string } }[];
    for (const text of [entry.message, entry.data.answer]) {
      expect(text.startsWith("token=[redacted] eyJ-")).toBe(true);
      expect(text.length).toBeLessThan(8192 + 100);
    }
  });

  it.each([
    [
      "http://127.0.0.1:9/auth/login?trace_id=t&token=abc&x=1",
      "http://127.0.0.1:9/auth/login?trace_id=t&token=[redacted]&x=1",
    ],
    ["see https://h/cb#access_token=xyz", "see https://h/cb#access_token=[redacted]"],
    ["Authorization: Bearer abc.def", "Authorization: Bearer [redacted]"],
    ["the token count is 5", "the token count is 5"],
    ["request failed: Authorization: Basic dXNlcjpwYXNz", "request failed: Authorization: Basic [redacted]"],
    ["fetch https://alice:hunter2@example.test/x", "fetch https://[redacted]@example.test/x"],
    ["login with password=hunter2 and pwd: abc", "login with password=[redacted] and pwd: [redacted]"],
    ['{"privateKey": "-----BEGIN"}', '{"privateKey": "[redacted]"}'],
    ["credentials: admin:admin", "credentials: [redacted]"],
    ["sent bearer eyJhbGciOi.payload.sig", "sent bearer [redacted]"],
    ["author: Ada, keyboard layout: us", "author: Ada, keyboard layout: us"],
    ["key sk-proj-Ab3dEf6hIj9kLm2nOp5q refused", "key [redacted] refused"],
    ["id eyJhbGciOi.eyJzdWIiOi.c2ln here", "id [redacted] here"],
    ["Cookie: sid=abc; theme=dark", "Cookie: [redacted]"],
    ["GET /v1?api%5Fkey=abc&x=1", "GET /v1?api%5Fkey=[redacted]&x=1"],
    ['body "{\\"password\\":\\"pw\\"}"', 'body "{\\"password\\":\\"[redacted]\\"}"'],
    ['args apiKey=, "next-field"', 'args apiKey=, "[redacted]"'],
    ["session_id=abc, skip, sk-learn, cookies: 3", "session_id=abc, skip, sk-learn, cookies: 3"],
  ])("redacts %j", async (text, want) => {
    const { redactText } = await import("./logger");
    expect(redactText(text)).toBe(want);
  });

  it("replaces secret-named text values and keeps counts and flags", async () => {
    const { toLogValue } = await import("./logger");
    expect(
      toLogValue({
        token: "t",
        apiKey: "k",
        nested: { access_token: "a", password: "p" },
        estimatedTokens: 12,
        hasGoogleToken: true,
        url: "https://h/?gtoken=g",
        pwd: "p",
        passphrase: "p",
        privateKey: "p",
        credentials: "c",
        auth: "a",
        bearer: "b",
        author: "Ada",
        secretKey: "s",
        cookies: "sid=1",
      }),
    ).toEqual({
      token: "[redacted]",
      apiKey: "[redacted]",
      nested: { access_token: "[redacted]", password: "[redacted]" },
      estimatedTokens: 12,
      hasGoogleToken: true,
      url: "https://h/?gtoken=[redacted]",
      pwd: "[redacted]",
      passphrase: "[redacted]",
      privateKey: "[redacted]",
      credentials: "[redacted]",
      auth: "[redacted]",
      bearer: "[redacted]",
      author: "Ada",
      secretKey: "[redacted]",
      cookies: "[redacted]",
    });
  });
});
