import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { contextWarnBucketOf, useToolsStore } from "./tools";

const usage = (percent: number, contextWindow = 200000) => ({
  estimatedTokens: (percent / 100) * contextWindow,
  contextWindow,
});

beforeEach(() => {
  useToolsStore.setState({ contextUsage: {}, contextWarnBucket: {}, dismissedContextWarnBucket: {} });
});

describe("context warnings", () => {
  it.each([
    [49.9, null],
    [50, 50],
    [54.9, 50],
    [55, 55],
    [59.9, 55],
    [60, null],
    [90, null],
  ])("%s %% used warns at %s", (percent, bucket) => {
    expect(contextWarnBucketOf(usage(percent))).toBe(bucket);
  });

  it("has no warning without a context window", () => {
    expect(contextWarnBucketOf({ estimatedTokens: 10, contextWindow: 0 })).toBeNull();
  });

  // Each step: a usage (percent) or a dismissal, and the warning shown afterwards.
  it.each([
    ["rises to 50, then to 55", [[53], [56]], [50, 55]],
    ["a dismissed 50 stays away at 50, a 55 comes", [[53], ["dismiss"], [54], [56]], [50, undefined, undefined, 55]],
    ["a dismissed 55 stays away at 55", [[56], ["dismiss"], [57]], [55, undefined, undefined]],
    ["a drop below 50 forgets the dismissal", [[53], ["dismiss"], [40], [52]], [50, undefined, undefined, 50]],
    ["from 60 up there is no warning", [[56], [61]], [55, undefined]],
  ])("%s", (_name, steps, shown) => {
    const store = useToolsStore.getState();
    steps.forEach(([step], i) => {
      const bucket = useToolsStore.getState().contextWarnBucket.s1;
      if (step === "dismiss") store.dismissContextWarn("s1", bucket!);
      else store.setContextUsage("s1", usage(step as number));
      expect(useToolsStore.getState().contextWarnBucket.s1).toBe(shown[i]);
    });
  });
});

describe("todo lists kept in this browser", () => {
  afterEach(() => {
    localStorage.clear();
    vi.resetModules();
  });

  /** The todo lists a freshly loaded store takes from `kept`, the stored "halvon-tools" record. */
  async function restored(kept: unknown) {
    localStorage.setItem("halvon-tools", JSON.stringify(kept));
    vi.resetModules();
    const { useToolsStore: fresh } = await import("./tools");
    return fresh.getState().todos;
  }

  it("takes each todo as the engine's list is taken: text required, values checked, an unknown status pending", async () => {
    const todos = await restored({
      todos: {
        s1: [
          { content: "write the report", status: "done" },
          { content: "" },
          null,
          "a bare string",
          { content: 5, status: "pending" },
          { content: "check the figures", status: "in_progress", id: 7, activeForm: ["checking"] },
          { id: "t3", content: "send it", status: "completed", activeForm: "Sending it" },
        ],
        s2: "not a list",
        s3: { content: "an object, not a list" },
      },
    });
    expect(todos).toEqual({
      s1: [
        { content: "write the report", status: "pending" },
        { content: "check the figures", status: "in_progress" },
        { id: "t3", content: "send it", status: "completed", activeForm: "Sending it" },
      ],
    });
  });
});
