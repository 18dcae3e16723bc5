// The engine's log redaction: held secrets and credential shapes become "[REDACTED]", and text
// that is already redacted stays as it is.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { loadSourceModule } from "./helpers.mjs";

test("credential shapes and held secrets are hidden with the engine's marker", async () => {
  const { redactLogText } = await loadSourceModule("util/redact.ts", "redact");
  /** @type {[string, string][]} */
  const cases = [
    ["Authorization: Bearer abc.def", "Authorization: Bearer [REDACTED]"],
    ["proxy-authorization=Basic dXNlcjpwYXNz", "proxy-authorization=Basic [REDACTED]"],
    ["fetch https://alice:hunter2@example.test/x", "fetch https://[REDACTED]@example.test/x"],
    ['{"api_key": "sk-live-1"} and password=hunter2', '{"api_key": "[REDACTED]"} and password=[REDACTED]'],
    ["sent bearer eyJhbGciOi.payload.sig", "sent bearer [REDACTED]"],
    ["the model said sk-held-123456 back", "the model said [REDACTED] back"],
    ["token=[REDACTED] stays", "token=[REDACTED] stays"],
    ["nothing secret here", "nothing secret here"],
    ["key sk-proj-Ab3dEf6hIj9kLm2nOp5q refused", "key [REDACTED] refused"],
    ["id eyJhbGciOi.eyJzdWIiOi.c2ln here", "id [REDACTED] here"],
    ["Cookie: sid=abc; theme=dark", "Cookie: [REDACTED]"],
    ["GET /v1?api%5Fkey=abc&x=1", "GET /v1?api%5Fkey=[REDACTED]&x=1"],
    ['body "{\\"password\\":\\"pw\\"}"', 'body "{\\"password\\":\\"[REDACTED]\\"}"'],
    ['args apiKey=, "next-field"', 'args apiKey=, "[REDACTED]"'],
    ["session_id=abc, skip, sk-learn, cookies: 3", "session_id=abc, skip, sk-learn, cookies: 3"],
  ];
  for (const [input, expected] of cases) {
    assert.equal(redactLogText(input, ["sk-held-123456"]), expected, input);
    assert.equal(redactLogText(expected, ["sk-held-123456"]), expected, `again: ${input}`);
  }
});

// The table the native log and the page test against as well: every spelling is hidden, every
// near-spelling stays, and redacting the result again changes nothing.
test("credentials as people write them are hidden and near-spellings stay", async () => {
  const { redactLogText } = await loadSourceModule("util/redact.ts", "redact");
  const table = JSON.parse(
    readFileSync(new URL("../../tests/fixtures/credential-shapes.json", import.meta.url), "utf8"),
  );
  for (const [input, expected] of table.hidden) {
    assert.equal(redactLogText(input, []), expected, input);
    assert.equal(redactLogText(expected, []), expected, `again: ${input}`);
  }
  for (const text of table.kept) assert.equal(redactLogText(text, []), text);
});

// A name is a kind of key however its parts are joined, so the cheap look for a name's spelling
// that comes before the patterns must let every joining through.
test("every kind of key is hidden however its name is joined", async () => {
  const { redactLogText } = await loadSourceModule("util/redact.ts", "redact");
  const kinds = "api access secret private account app encryption subscription shared_access master signing".split(" ");
  const joins = ["", "_", "-", "%5F", "%2D"];
  for (const kind of kinds)
    for (const join of joins) {
      const name = `${kind}${join}Key`;
      const texts = [`${name}=abc123def456`, `"${name}": "abc123def456"`, `${name}: |\n  abc123def456`];
      // XML elements are taken for the kinds of key that build tools write there.
      if (["api", "access", "private", "secret"].includes(kind)) texts.push(`<${name}>abc123def456</${name}>`);
      for (const text of texts) assert.ok(!redactLogText(`x ${text} y`, []).includes("abc123def456"), text);
    }
  for (const join of joins)
    assert.ok(!redactLogText(`client${join}key${join}data: abc123def456`, []).includes("abc123def456"), join);
});

// Texts built to make a backtracking matcher take time quadratic in their length: each is searched
// once through, however long.
test("texts made to make the search backtrack are searched through", async () => {
  const { redactPatterns } = await loadSourceModule("util/redact.ts", "redact");
  const n = 200_000;
  // null: only that the search ends is checked.
  /** @type {[string, string | null][]} */
  const cases = [
    ['password:"a'.repeat(n / 10), null],
    ["password=a " + "b ".repeat(n) + "c=1", "password=[REDACTED] " + "b ".repeat(n) + "c=1"],
    ["-----BEGIN PRIVATE KEY-----".repeat(n / 20), null],
    ["-----BEGIN ".repeat(n / 10), "-----BEGIN ".repeat(n / 10)],
    ["cookies: " + "a".repeat(n), "cookies: " + "a".repeat(n)],
    ["x".repeat(n) + "_token", "x".repeat(n) + "_token"],
    ["a_".repeat(n), "a_".repeat(n)],
    ['\\"password\\":\\"'.repeat(n / 10), null],
    ["-a".repeat(n), "-a".repeat(n)],
    ["-----BEGIN PRIVATE KEY-----" + "-a".repeat(n), "-----BEGIN PRIVATE KEY-----[REDACTED]"],
    ["eyJ-".repeat(n / 4), "eyJ-".repeat(n / 4)],
    ["cookies:".repeat(n / 8), null],
    ["password=a ".repeat(n / 100), null],
  ];
  for (const [input, expected] of cases) {
    const out = redactPatterns(input);
    if (expected !== null) assert.equal(out, expected, input.slice(0, 30));
    else assert.ok(out.length > 0);
  }
});

// A backtracking matcher takes time quadratic (or worse) in the text on some shapes; the shapes are
// RE2 syntax and run by re2js, which is linear whatever the text. Whether they are is seen without
// timing anything: no shape's pattern ever reaches JavaScript's own regular expressions.
test("credential shapes are never run by JavaScript's backtracking regular expressions", async () => {
  const { redactPatterns } = await loadSourceModule("util/redact.ts", "redact");
  const { CREDENTIAL_SHAPES } = await loadSourceModule("util/generated/credentialShapes.ts", "shapes");
  const table = JSON.parse(
    readFileSync(new URL("../../tests/fixtures/credential-shapes.json", import.meta.url), "utf8"),
  );
  const patterns = new Set(CREDENTIAL_SHAPES.map((/** @type {{ pattern: string }} */ s) => s.pattern));
  /** @type {string[]} */
  const ran = [];
  const exec = RegExp.prototype.exec;
  RegExp.prototype.exec = function (/** @type {string} */ text) {
    ran.push(this.source);
    return exec.call(this, text);
  };
  try {
    for (const [input] of table.hidden) redactPatterns(input);
  } finally {
    RegExp.prototype.exec = exec;
  }
  assert.deepEqual(
    ran.filter((source) => patterns.has(source)),
    [],
  );
});

// The log keeps 2000 characters of a text: a record's text is searched no further than the part
// the log can keep, so a model's answer of a million characters costs no more than a short one.
test("a log record's long text is searched only as far as the log keeps it", async () => {
  const { Emitter } = await loadSourceModule("protocol/emitter.ts", "emitter");
  /** @type {any[]} */
  const lines = [];
  const emitter = new Emitter((/** @type {string} */ line) => lines.push(JSON.parse(line)), "inst", 1);
  emitter.setSecretSource(() => ["held-secret-123"]);
  const long = "  token=abc123 held-secret-123 " + "eyJ-".repeat(250_000);
  emitter.log("error", "model.failed", long, { data: { answer: long } });
  const record = lines[0].data;
  for (const text of [record.message, record.data.answer]) {
    assert.ok(text.startsWith("  token=[REDACTED] [REDACTED] eyJ-"), text.slice(0, 60));
    assert.ok(text.length < 2 + 8192 + 100, String(text.length));
  }
});
