import { describe, expect, it } from "vitest";
import { placeTooltip, type Rect } from "./tooltipPlacement";

const view = { width: 1000, height: 700 };
const tip = { width: 120, height: 30 };
const rect = (left: number, top: number, width = 40, height = 24): Rect => ({ left, top, width, height });

describe("placeTooltip", () => {
  it.each([
    // name, element, tooltip, expected
    ["centred above with room above", rect(400, 300), tip, { left: 360, top: 264, side: "above" }],
    ["below when the element touches the top", rect(400, 10), tip, { left: 360, top: 40, side: "below" }],
    ["above when it just fits", rect(400, 40), tip, { left: 360, top: 4, side: "above" }],
    ["kept off the left edge", rect(0, 300), tip, { left: 4, top: 264, side: "above" }],
    ["kept off the right edge", rect(980, 300, 20), tip, { left: 876, top: 264, side: "above" }],
    ["top-right corner: below and inside", rect(970, 0, 30, 30), tip, { left: 876, top: 36, side: "below" }],
    [
      "wider than the window: from the left margin",
      rect(400, 300),
      { width: 1200, height: 30 },
      { left: 4, top: 264, side: "above" },
    ],
    // A tall element in a short window: neither side has room; the larger side wins, inside.
    [
      "no room either side, more below",
      rect(400, 20, 40, 640),
      { width: 120, height: 60 },
      { left: 360, top: 636, side: "below" },
    ],
    [
      "no room either side, more above",
      rect(400, 50, 40, 640),
      { width: 120, height: 60 },
      { left: 360, top: 4, side: "above" },
    ],
  ] as const)("%s", (_name, anchor, size, expected) => {
    expect(placeTooltip(anchor, size, view)).toEqual(expected);
  });

  it("never overlaps its element when either side has room", () => {
    for (let top = 0; top <= view.height - 24; top += 7) {
      const at = placeTooltip(rect(500, top), tip, view);
      const overlaps = at.top < top + 24 && at.top + tip.height > top;
      expect(overlaps, `element at ${top}`).toBe(false);
      expect(at.top).toBeGreaterThanOrEqual(4);
      expect(at.top + tip.height).toBeLessThanOrEqual(view.height - 4);
    }
  });
});
