// The history kept ready for requests: after any change a turn makes, the request body is the
// same bytes as serialising the model's view of the conversation built from scratch.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadSourceModule } from "./helpers.mjs";

test("the kept request body equals the model's view serialised anew, after every kind of change", async () => {
  const { modelHistory, toModelMessages, withLastMessage } = await loadSourceModule("sessions/context.ts", "context");
  const { requestBody } = await loadSourceModule("model/modelClient.ts", "modelClient");
  const tool = { type: "function", function: { name: "Read", description: "Reads a file", parameters: { type: "object" } } };
  // What a request carries besides the conversation; steps below change it too.
  let request = { system: "system text", model: "m", tools: [tool] };
  /** @type {any[]} */
  let messages = Array.from({ length: 40 }, (_, i) => ({
    id: `m${i}`,
    role: i % 2 ? "assistant" : "user",
    content: `text ${i}`,
    timestamp: i,
  }));
  const answer = () => messages.at(-1);
  /** @type {[string, () => void][]} */
  const steps = [
    ["as loaded", () => {}],
    ["a new question", () => messages.push({ id: "q", role: "user", content: "next?", timestamp: 50 })],
    ["an answer streams in", () => messages.push({ id: "a", role: "assistant", content: "Hel", timestamp: 51 })],
    ["and grows", () => (answer().content += "lo")],
    [
      "it calls tools that run",
      () => (answer().toolCalls = [{ id: "c1", name: "Read", args: { path: "/x" }, status: "running" }]),
    ],
    [
      "a result with a screenshot",
      () => {
        answer().toolCalls[0].status = "complete";
        answer().toolResults = [
          { id: "c1", name: "Read", output: "data", isError: false, durationMs: 1, image: "data:image/png;base64,AA" },
        ];
      },
    ],
    [
      "a newer screenshot: only it is sent",
      () =>
        messages.push({
          id: "b",
          role: "assistant",
          content: "",
          timestamp: 52,
          toolCalls: [{ id: "c2", name: "Shot", args: {}, status: "complete" }],
          toolResults: [
            { id: "c2", name: "Shot", output: "", isError: false, durationMs: 1, image: "data:image/png;base64,BB" },
          ],
        }),
    ],
    [
      "a stopped call",
      () =>
        messages.push({
          id: "s",
          role: "assistant",
          content: "",
          timestamp: 53,
          toolCalls: [{ id: "c3", name: "Bash", args: {}, status: "stopped" }],
        }),
    ],
    [
      "two questions in a row are joined",
      () =>
        messages.push(
          { id: "u1", role: "user", content: "one", timestamp: 54 },
          { id: "u2", role: "user", content: "two", timestamp: 55 },
        ),
    ],
    [
      "a page note in between",
      () => messages.push({ id: "n", role: "assistant", content: "stopped", timestamp: 56, note: true }),
    ],
    [
      "a question and answer more",
      () =>
        messages.push(
          { id: "q2", role: "user", content: "more?", timestamp: 57 },
          { id: "a2", role: "assistant", content: "yes", timestamp: 58 },
        ),
    ],
    ["a message removed from the middle of the same list", () => messages.splice(10, 1)],
    [
      "one replaced in place in the same list",
      () => (messages[12] = { id: "r", role: "assistant", content: "replaced", timestamp: 12 }),
    ],
    ["the same list cut shorter", () => (messages.length = 30)],
    ["another model", () => (request = { ...request, model: "other-model" })],
    ["other instructions and no tools", () => (request = { ...request, system: "other \u2028 text ✓", tools: [] })],
    // Turn after turn, so the settled start grows by many pieces (and they are joined).
    .../** @type {[string, () => void][]} */ (
      Array.from({ length: 24 }, (_, k) => [
      `turn ${k}, with text beyond ASCII`,
      () =>
        messages.push(
          { id: `tq${k}`, role: "user", content: `question ${k} — ü 😀 "quoted" \\ \ud800`, timestamp: 100 + k },
          { id: `ta${k}`, role: "assistant", content: `answer ${k} 🎉\n`, timestamp: 100 + k },
        ),
      ])
    ),
    [
      "an old question answered again",
      () => messages.push({ id: "q3", role: "user", content: "again", timestamp: 59 }),
    ],
    ["rewound", () => (messages = messages.slice(0, 20))],
    [
      "summarised",
      () =>
        (messages = [
          { id: "sum", role: "user", content: "summary", timestamp: 1, isCompactSummary: true },
          ...messages.slice(-4),
        ]),
    ],
  ];
  /** The body the model client would send, as text. */
  const body = (history) => {
    const params = { model: request.model, ...(request.tools.length ? { tools: request.tools } : {}) };
    return Buffer.concat(requestBody(params, history.bytes)).toString("utf8");
  };
  /** The body the model client serialises itself from a fresh view of the conversation. */
  const freshBody = (messages) =>
    JSON.stringify({
      model: request.model,
      messages,
      stream: true,
      stream_options: { include_usage: true },
      ...(request.tools.length ? { tools: request.tools } : {}),
    });
  const forced = { role: "user", content: "Stop using tools now and give your best answer with what you have." };
  for (const [what, change] of steps) {
    change();
    // Twice: once as the conversation is, once from what was kept of it.
    assert.equal(body(modelHistory(request.system, messages)), freshBody(toModelMessages(request.system, messages)), what);
    const kept = modelHistory(request.system, messages);
    const fresh = toModelMessages(request.system, messages);
    assert.equal(body(kept), freshBody(fresh), what);
    assert.deepEqual(JSON.parse(JSON.stringify(kept.messages)), JSON.parse(JSON.stringify(fresh)), what);
    // A forced answer adds one message to the end.
    assert.equal(body(withLastMessage(kept, forced)), freshBody([...fresh, forced]), `${what}, answer forced`);
  }
});
