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
  ];
  for (const [input, expected] of cases) {
    const out = redactPatterns(input);
    if (expected !== null) assert.equal(out, expected, input.slice(0, 30));
    else assert.ok(out.length > 0);
  }
});
