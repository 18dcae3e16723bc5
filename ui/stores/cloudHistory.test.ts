import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("./auth", () => ({
  getAuthSidecarSnapshot: () => ({ phase: "authenticated", token: "tok", authApiBase: "http://127.0.0.1:7880" }),
}));

import {
  historyToMessages,
  parseGoalRecord,
  parseStep,
  stepResultText,
  stepSummaryText,
  useCloudHistoryStore,
  type HistoryDetail,
} from "./cloudHistory";

const t = (k: string) => "<" + k + ">";
afterEach(() => {
  vi.unstubAllGlobals();
  useCloudHistoryStore.getState().clear();
});

describe("paging", () => {
  const pageOf = (n: number, from = 0) => ({
    data: {
      chat_histories: Array.from({ length: n }, (_, i) => ({ id: "h" + (from + i) })).concat([{ id: "" }] as never),
    },
  });
  it.each([
    [30, true],
    [29, false],
  ])("a first page of %s entries leaves hasMore %s", async (n, more) => {
    vi.stubGlobal("fetch", async () => new Response(JSON.stringify(pageOf(n))));
    await useCloudHistoryStore.getState().refreshList();
    const s = useCloudHistoryStore.getState();
    expect([s.list.length, s.hasMore, s.currentPage]).toEqual([n, more, 1]);
  });

  it("appends only new ids and reports a failed page with the service's message", async () => {
    let answer: unknown = pageOf(30);
    let status = 200;
    const urls: string[] = [];
    vi.stubGlobal("fetch", async (u: string) => {
      urls.push(u);
      return new Response(JSON.stringify(answer), { status });
    });
    await useCloudHistoryStore.getState().refreshList();
    answer = pageOf(5, 28);
    await useCloudHistoryStore.getState().loadMore();
    expect(useCloudHistoryStore.getState().list).toHaveLength(33);
    expect(urls[1]).toContain("/api/v1/history_nosearch?current_page=2&page_size=30");
    await useCloudHistoryStore.getState().loadMore();
    expect(urls).toHaveLength(2);
    status = 500;
    answer = { data: { message: "backend down" } };
    await expect(useCloudHistoryStore.getState().refreshList()).rejects.toThrow("backend down");
    answer = {};
    await expect(useCloudHistoryStore.getState().refreshList()).rejects.toThrow("Corvane history request failed (500)");
  });
});

describe("conversion", () => {
  it("reads goal records with their keys in any case and order", () => {
    expect(
      parseGoalRecord(
        'goal=Open the app:: Actions=["click(1, 2)", "type(\\"a, b\\")"], IMAGE URL=http://x/1.png, Status=done',
      ),
    ).toEqual({
      goal: "Open the app",
      actions: '["click(1, 2)", "type(\\"a, b\\")"]',
      "image url": "http://x/1.png",
      status: "done",
    });
  });

  it.each([
    [
      { status: "failed", failed_msg: "page did not load", agent_context: { err_code: 12 } },
      "page did not load (err_code: 12)",
    ],
    [{ status: "failed", failed_msg: "x", agent_context: { err_code: 0 } }, "x"],
    [{ status: "failed" }, "Task failed."],
    [{ status: "completed", agent_context: { summary: "all good" } }, "all good"],
    [{ status: "success" }, "Task completed."],
    [{ status: "stopped" }, "Task stopped."],
    [{ status: "running", result: "r" }, "r"],
  ])("%j gives the result %j", (raw, text) => {
    expect(stepResultText(parseStep({ id: "s", ...raw })!)).toBe(text);
  });

  it("builds user and assistant messages with a timeline, and drops steps without id and command", () => {
    const detail: HistoryDetail = {
      id: "h1",
      name: "n",
      deviceId: "",
      userId: "",
      createdAt: 0,
      updatedAt: 0,
      content: [
        { command: "" },
        {
          id: "s1",
          command: "do it",
          status: "success",
          created_at: 1_765_000_000_000,
          updated_at: 1_765_000_042_500,
          mode: "execute",
          task_model: "ultra",
          image_url: "http://x/last.png",
          agent_context: {
            goal_action_memory: ['Goal=First:: Actions=["a1"], Duration=3s', "Goal=Second:: Actions=b2, Status=failed"],
          },
        },
      ]
        .map(parseStep)
        .filter((s) => !!s) as HistoryDetail["content"],
    };
    expect(detail.content).toHaveLength(1);
    const [user, assistant] = historyToMessages(detail, t);
    expect(user).toMatchObject({
      id: "corvane_h1_user_0",
      role: "user",
      content: "do it",
      timestamp: 1_765_000_000_000,
    });
    expect(assistant).toMatchObject({ id: "corvane_h1_assistant_0", timestamp: 1_765_000_042_500, content: "" });
    const timeline = assistant.cuaTimeline as {
      statusText: string;
      goals: { status: string; screenshotUrl: string }[];
    };
    expect(timeline.statusText).toBe("已完成");
    expect(timeline.goals.map((g) => g.status)).toEqual(["success", "failed"]);
    expect(timeline.goals[1].screenshotUrl).toBe("http://x/last.png");
    expect(timeline).toMatchObject({ startedAt: 1_765_000_000_000, updatedAt: 1_765_000_042_500, mode: "execute" });
    const inSeconds = historyToMessages(
      { ...detail, content: [{ ...detail.content[0], createdAt: 100, updatedAt: 142.5 }] },
      t,
    );
    expect(inSeconds[1].cuaTimeline).toMatchObject({ startedAt: 100_000, updatedAt: 142_500 });
    const summary = stepSummaryText(detail.content[0], 0, t);
    expect(summary.split("\n").slice(0, 2)).toEqual([
      "Worked for 42.5s",
      "Mode: <settings.saasMode.execute> · Model: <settings.saasTaskModel.ultra>",
    ]);
    expect(summary).toContain("[[goal:success]] First\n[[action]] a1\n[[action]] 耗时 3s");
  });
});
