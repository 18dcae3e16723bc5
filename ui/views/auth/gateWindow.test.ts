import { describe, expect, it } from "vitest";
import { restoredSize } from "./gateWindow";

describe("window size after the sign-in gate", () => {
  it.each([
    [
      { width: 1280, height: 900 },
      { width: 2560, height: 1400 },
      { width: 1280, height: 900 },
    ],
    [
      { width: 800, height: 600 },
      { width: 2560, height: 1400 },
      { width: 960, height: 640 },
    ],
    [
      { width: 3000, height: 2000 },
      { width: 1600, height: 1000 },
      { width: 1472, height: 920 },
    ],
    [null, null, { width: 960, height: 640 }],
    [
      { width: 1200, height: 800 },
      { width: 800, height: 600 },
      { width: 960, height: 640 },
    ],
  ])("restores %j within the work area %j as %j", (prev, area, want) => expect(restoredSize(prev, area)).toEqual(want));
});
