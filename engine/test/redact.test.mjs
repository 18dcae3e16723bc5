// The engine's log redaction: held secrets and credential shapes become "[REDACTED]", and text
// that is already redacted stays as it is.
import { test } from "node:test";
import assert from "node:assert/strict";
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
