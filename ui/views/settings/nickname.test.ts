import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../test-support/fakeShell";
import { getAuthSidecarSnapshot, useAuthStore, type AuthUser } from "../../stores/auth";
import { resetCredentialsForTests, writeAuthToken } from "../../stores/credentials";
import { saveNickname } from "./nickname";

const user: AuthUser = {
  id: "u1",
  username: "ann@example.com",
  nickname: "ann",
  phoneBound: true,
  companies: [],
  raw: { id: "u1" },
};

function answers(...replies: [number, unknown][]) {
  const calls: { method?: string; body?: unknown }[] = [];
  vi.spyOn(globalThis, "fetch").mockImplementation(async (_url, init) => {
    calls.push({ method: init?.method, body: JSON.parse(String(init?.body)) });
    const [status, body] = replies.shift() ?? [500, {}];
    return new Response(JSON.stringify(body), { status });
  });
  return calls;
}

beforeEach(async () => {
  installFakeShell();
  localStorage.setItem("halvon_auth_api_base", "http://127.0.0.1:9");
  useAuthStore.setState({ phase: "authenticated", user });
  await writeAuthToken("tok", getAuthSidecarSnapshot().envKey);
});
afterEach(() => {
  vi.restoreAllMocks();
  resetCredentialsForTests();
  localStorage.clear();
});

describe("nickname", () => {
  it("a first answer of system busy is retried once and then succeeds", async () => {
    const calls = answers(
      [500, { message: "System Busy, try later" }],
      [200, { data: { nickname: "Annie", avatar: "a.png" } }],
    );
    const waits: number[] = [];
    expect(await saveNickname("Annie", async (ms) => void waits.push(ms))).toBe(true);
    expect(calls).toEqual([
      { method: "PUT", body: { nickname: "Annie" } },
      { method: "PUT", body: { nickname: "Annie" } },
    ]);
    expect(waits).toEqual([260]);
    expect(useAuthStore.getState().user).toMatchObject({
      nickname: "Annie",
      avatar: "a.png",
      raw: { id: "u1", nickname: "Annie" },
    });
  });

  it.each([
    ["another failure is not retried", [[400, { message: "nickname too long" }]]],
    [
      "busy twice fails",
      [
        [500, { message: "system busy" }],
        [500, { message: "system busy" }],
      ],
    ],
    ["an answer with success false fails", [[200, { success: false, message: "nope" }]]],
  ] as [string, [number, unknown][]][])("%s and keeps the old name", async (_name, replies) => {
    answers(...replies);
    expect(await saveNickname("Annie", async () => undefined)).toBe(false);
    expect(useAuthStore.getState().user?.nickname).toBe("ann");
  });
});
