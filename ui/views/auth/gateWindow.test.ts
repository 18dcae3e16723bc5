import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../test-support/fakeShell";
import { MAX_WINDOW_SIDE, restoredSize, settledAfter } from "./gateWindow";

describe("the size the window returns to", () => {
  const area = { width: 1440, height: 930 };
  it.each([
    [
      "the user's size on the same monitor",
      { width: 1400, height: 900, workArea: area },
      area,
      { width: 1400, height: 900 },
    ],
    ["a screen's size", { width: 800, height: 600, workArea: area }, area, { width: 960, height: 640 }],
    [
      "a size from a larger monitor",
      { width: 3000, height: 2000, workArea: { width: 3200, height: 2100 } },
      { width: 1600, height: 1000 },
      { width: 1472, height: 920 },
    ],
    [
      "a size from a monitor it no longer fits",
      { width: 1200, height: 800, workArea: area },
      { width: 800, height: 600 },
      { width: 960, height: 640 },
    ],
    ["nothing remembered", null, null, { width: 960, height: 640 }],
    ["a size past the work area on the same monitor", { width: 32767, height: 32767, workArea: area }, area, area],
    [
      "a size past any monitor where no work area is known",
      { width: 32767, height: 32767, workArea: null },
      null,
      { width: MAX_WINDOW_SIDE, height: MAX_WINDOW_SIDE },
    ],
  ])("%s", (_, prev, now, want) => expect(restoredSize(prev, now)).toEqual(want));
});

describe("a screen's buttons wait for the window to take the screen's size", () => {
  const screen = { width: 800, height: 600 };
  const setView = (width: number, height: number) => {
    Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
    Object.defineProperty(window, "innerHeight", { configurable: true, value: height });
  };
  it.each([
    ["the view already has the size", [800, 600], false, 0],
    ["the view reports the resize", [1280, 900], true, 0],
    ["no resize comes", [1280, 900], false, 500],
  ] as const)("%s", async (_, [width, height], resize, waited) => {
    vi.useFakeTimers();
    try {
      setView(width, height);
      let settled = false;
      void settledAfter(Promise.resolve(), screen).then(() => (settled = true));
      await vi.advanceTimersByTimeAsync(0);
      if (resize) window.dispatchEvent(new Event("resize"));
      await vi.advanceTimersByTimeAsync(waited ? waited - 1 : 0);
      expect(settled).toBe(!waited);
      await vi.advanceTimersByTimeAsync(1);
      expect(settled).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

/**
 * A window as the shell reports it: a resize is taken by the window a moment after it was asked
 * for (`settle`), and until then the view still reports its old size. Logical pixels at scale 2,
 * on a 1440 x 930 work area.
 */
function fakeWindow(start: { width: number; height: number }, { minFirst = false } = {}) {
  let shown = { ...start };
  let asked = { ...start };
  const shell = installFakeShell({
    // As a window manager may: a new minimum is applied at once, before the resize asked with it.
    "plugin:window|set_min_size": (a) => {
      const min = (a.value as { Logical: typeof asked }).Logical;
      if (minFirst) shown = { width: Math.max(shown.width, min.width), height: Math.max(shown.height, min.height) };
      return null;
    },
    "plugin:window|inner_size": () => ({ width: shown.width * 2, height: shown.height * 2 }),
    "plugin:window|scale_factor": () => 2,
    "plugin:window|current_monitor": () => ({ workArea: { size: { width: 2880, height: 1860 } }, scaleFactor: 2 }),
    "plugin:window|set_size": (a) => {
      asked = (a.value as { Logical: typeof asked }).Logical;
      return null;
    },
  });
  return {
    settle: () => {
      shown = { ...asked };
    },
    size: () => asked,
    sizes: () => shell.calls("plugin:window|set_size").map((c) => (c.args.value as { Logical: unknown }).Logical),
  };
}

const screens = async () => {
  const m = await import("./gateWindow");
  return {
    gate: { fit: m.fitWindowToGate, restore: m.restoreWindowAfterGate },
    wizard: m.windowFitter({ width: 900, height: 660 }),
  };
};

describe("the window under the sign-in screen and the first-run wizard", () => {
  beforeEach(() => {
    vi.resetModules();
    localStorage.clear();
  });

  it("gets the user's size back after the sign-in screen and the wizard, even when the wizard comes before the window took the size back", async () => {
    const win = fakeWindow({ width: 1400, height: 900 });
    const { gate, wizard } = await screens();
    await gate.fit();
    win.settle();
    // Signed in: the gate goes and the wizard comes in the same moment.
    const gone = gate.restore();
    const came = wizard.fit();
    await Promise.all([gone, came]);
    win.settle();
    expect(win.size()).toEqual({ width: 900, height: 660 });
    await wizard.restore();
    expect(win.size()).toEqual({ width: 1400, height: 900 });
  });

  it("gets the user's size back when the page was reloaded under the sign-in screen", async () => {
    const win = fakeWindow({ width: 1400, height: 900 });
    await (await screens()).gate.fit();
    win.settle();
    vi.resetModules();
    const { gate } = await screens();
    await gate.fit();
    win.settle();
    await gate.restore();
    expect(win.sizes()).toEqual([
      { width: 800, height: 600 },
      { width: 800, height: 600 },
      { width: 1400, height: 900 },
    ]);
  });

  it.each([
    ["the sign-in screen", 800, 600],
    ["the wizard", 900, 660],
  ])(
    "keeps the user's size when a screen comes while the window, raised to the app's minimum first, is on its way back from %s",
    async (_, width, height) => {
      const win = fakeWindow({ width: 1400, height: 900 }, { minFirst: true });
      const m = await import("./gateWindow");
      const before = m.windowFitter({ width, height });
      const next = m.windowFitter({ width: 850, height: 650 });
      await before.fit();
      win.settle();
      // The window has the minimum's size but not yet the user's when the next screen comes.
      await before.restore();
      await next.fit();
      win.settle();
      await next.restore();
      win.settle();
      expect(win.size()).toEqual({ width: 1400, height: 900 });
    },
  );

  it.each([
    ["on the same monitor", { width: 1440, height: 930 }],
    ["on a monitor past any made", { width: 32767, height: 32767 }],
    ["on no monitor known", null],
  ])("never asks for more than the work area for a stored size past it, %s", async (_, workArea) => {
    const win = fakeWindow({ width: 800, height: 600 });
    localStorage.setItem("halvon_window_size_under_screen", JSON.stringify({ width: 32767, height: 32767, workArea }));
    // Reloaded under the sign-in screen: the window has the screen's size, the stored one stands.
    const { gate } = await screens();
    await gate.fit();
    win.settle();
    await gate.restore();
    const asked = win.size();
    expect(asked.width).toBeLessThanOrEqual(1440);
    expect(asked.height).toBeLessThanOrEqual(930);
    expect(asked.width).toBeGreaterThanOrEqual(960);
  });

  it("keeps the wizard's size while the sign-in screen goes from above it", async () => {
    const win = fakeWindow({ width: 1280, height: 900 });
    const { gate, wizard } = await screens();
    await wizard.fit();
    win.settle();
    await gate.fit();
    win.settle();
    await gate.restore();
    expect(win.size()).toEqual({ width: 800, height: 600 });
    await wizard.fit();
    await wizard.restore();
    expect(win.size()).toEqual({ width: 1280, height: 900 });
  });
});
