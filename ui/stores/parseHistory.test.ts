import { beforeEach, describe, expect, it } from "vitest";
import type { Message } from "./messages";
import {
  PARSE_HISTORY_KEY,
  mergeParseNotices,
  readParseHistory,
  recordParseNotice,
  storedParseNotices,
} from "./parseHistory";

const S = "sess_1";
const card = (
  id: string,
  timestamp: number,
  args: Record<string, unknown> = {},
  status: "running" | "complete" = "running",
): Message => ({
  id,
  role: "assistant",
  content: "",
  timestamp,
  uiOnly: true,
  toolCalls: [{ id: `call_${id}`, name: "ParseAttachment", args: { sessionId: S, ...args }, status, timestamp }],
});
const user = (id: string, timestamp: number): Message => ({ id, role: "user", content: id, timestamp });
const reply = (id: string, timestamp: number): Message => ({ id, role: "assistant", content: id, timestamp });

beforeEach(() => localStorage.clear());

describe("parse history storage", () => {
  it("keeps each session's newest 50 cards in timestamp order and replaces a card in place", () => {
    for (let i = 60; i >= 1; i--) recordParseNotice(S, card(`p${i}`, i * 10));
    recordParseNotice("other", card("o1", 5));
    recordParseNotice(S, card("p30", 300, {}, "complete"));
    const kept = storedParseNotices(S);
    expect(kept.map((m) => m.id)).toEqual(Array.from({ length: 50 }, (_, k) => `p${k + 11}`));
    expect(kept.find((m) => m.id === "p30")?.toolCalls?.[0].status).toBe("complete");
    expect(storedParseNotices("other").map((m) => m.id)).toEqual(["o1"]);
    expect(Object.keys(JSON.parse(localStorage.getItem(PARSE_HISTORY_KEY) ?? "")).sort()).toEqual(["other", S]);
  });

  it.each([
    ["not JSON", "{oops"],
    ["a list", "[1,2]"],
    ["null", "null"],
  ])("treats %s as empty and writes over it", (_what, raw) => {
    localStorage.setItem(PARSE_HISTORY_KEY, raw);
    expect(readParseHistory()).toEqual({});
    recordParseNotice(S, card("p1", 1));
    expect(storedParseNotices(S).map((m) => m.id)).toEqual(["p1"]);
  });

  it("keeps only parse cards: other records, stored or offered, are left out", () => {
    localStorage.setItem(
      PARSE_HISTORY_KEY,
      JSON.stringify({ [S]: [reply("a", 1), card("p1", 2), { ...card("p2", 3), uiOnly: false }], x: "bad" }),
    );
    recordParseNotice(S, reply("b", 4));
    expect(readParseHistory()).toEqual({ [S]: [card("p1", 2)] });
  });

  it("accepts the tool name in any letter case", () => {
    const c = card("p1", 1);
    c.toolCalls = [{ ...c.toolCalls![0], name: "parseattachment" }];
    recordParseNotice(S, c);
    expect(storedParseNotices(S)).toHaveLength(1);
  });
});

describe("merging cards into a loaded session", () => {
  const loaded = [user("u1", 100), reply("r1", 200), user("u2", 300), reply("r2", 400)];
  const ids = (list: Message[]) => list.map((m) => m.id);

  it.each<[string, Message[], string[]]>([
    [
      "after the user message named by id",
      [card("p", 350, { afterUserMessageId: "u1" })],
      ["u1", "p", "r1", "u2", "r2"],
    ],
    [
      "by ordinal when the id is unknown",
      [card("p", 50, { afterUserMessageId: "gone", afterUserOrdinal: 2 })],
      ["u1", "r1", "u2", "p", "r2"],
    ],
    ["by time when neither matches", [card("p", 310, { afterUserOrdinal: 9 })], ["u1", "r1", "u2", "p", "r2"]],
    ["before every user message: after the first", [card("p", 10)], ["u1", "p", "r1", "u2", "r2"]],
    [
      "several cards after one message, oldest first",
      [card("p2", 320, { afterUserMessageId: "u2" }), card("p1", 310, { afterUserMessageId: "u2" })],
      ["u1", "r1", "u2", "p1", "p2", "r2"],
    ],
    ["a card of another session is skipped", [card("p", 310, { sessionId: "elsewhere" })], ["u1", "r1", "u2", "r2"]],
  ])("places a card %s", (_what, stored, expected) => {
    for (const c of stored) recordParseNotice(S, c);
    expect(ids(mergeParseNotices(S, loaded))).toEqual(expected);
  });

  it("takes cards from the page's current messages too, once each, and at the end without user messages", () => {
    recordParseNotice(S, card("p1", 10));
    const current = [user("u1", 100), card("p1", 10), card("p2", 20)];
    expect(ids(mergeParseNotices(S, [reply("r", 1)], current))).toEqual(["r", "p1", "p2"]);
    expect(ids(mergeParseNotices(S, [...loaded, card("p1", 10)], current))).toEqual([
      "u1",
      "p2",
      "r1",
      "u2",
      "r2",
      "p1",
    ]);
  });
});
