import { beforeEach, describe, expect, it } from "vitest";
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
