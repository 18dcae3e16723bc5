// While a full-window screen (the sign-in gate, the first-run wizard) covers the window, the
// window has that screen's size and is centred; when the last screen goes, the window returns to
// the size the user gave it, at least 960 x 640. Failures of these window calls are ignored.
import { shellInvoke } from "../../transport/shell";
import { finiteNumber } from "../../platform/json";
import { readJson, writeStorage } from "../../platform/storage";

const APP_MIN = { width: 960, height: 640 };
/**
 * The largest side the page asks the window for when it knows no work area, and the largest it
 * takes from storage: the shell's own bound (more than the width of the largest monitors made),
 * which the shell holds in device pixels; a much larger window ends the page.
 */
export const MAX_WINDOW_SIDE = 8192;
// The user's size while a screen covers the window, kept across a reload of the page under it.
const USER_SIZE_KEY = "halvon_window_size_under_screen";

export type Size = { width: number; height: number };
/** The window's own size in logical pixels, and the work area of the monitor it was on. */
export type UserSize = Size & { workArea: Size | null };
const num = (v: unknown) => finiteNumber(v, 0);
const logical = (value: Size) => ({ value: { Logical: value } });

async function quietly<T>(p: Promise<T>): Promise<T | null> {
  try {
    return await p;
  } catch {
    return null;
  }
}

const sameSize = (a: Size | null, b: Size | null) => !!a && !!b && a.width === b.width && a.height === b.height;

/**
 * The size the window returns to: the remembered one, at least the app's minimum, and never more
 * than the work area of the monitor it sits on (or MAX_WINDOW_SIDE when that is not known). When
 * the window now sits on a monitor with another work area than when it was remembered, it is kept
 * within 92 % of that work area, so that it fits there.
 */
export function restoredSize(prev: UserSize | null, workArea: Size | null): Size {
  const base = prev ?? APP_MIN;
  const known = !!workArea && workArea.width > 0 && workArea.height > 0;
  const moved = !prev || !sameSize(prev.workArea, workArea);
  const share = moved ? 0.92 : 1;
  const most = (side: number | undefined) =>
    known ? Math.min(MAX_WINDOW_SIDE, Math.floor((side ?? 0) * share)) : MAX_WINDOW_SIDE;
  return {
    width: Math.max(APP_MIN.width, Math.min(base.width, most(workArea?.width))),
    height: Math.max(APP_MIN.height, Math.min(base.height, most(workArea?.height))),
  };
}

async function currentWorkArea(): Promise<Size | null> {
  const monitor = (await quietly(shellInvoke("plugin:window|current_monitor"))) as {
    workArea?: { size?: Size };
    scaleFactor?: number;
  } | null;
  const scale = num(monitor?.scaleFactor) || 1;
  const size = monitor?.workArea?.size;
  return size ? { width: num(size.width) / scale, height: num(size.height) / scale } : null;
}

const withinBounds = (width: number, height: number, least: Size) =>
  width >= least.width && height >= least.height && width <= MAX_WINDOW_SIDE && height <= MAX_WINDOW_SIDE;

/** The size kept in storage, when it is one a window could have had. */
function storedUserSize(): UserSize | null {
  const v = readJson<Partial<UserSize>>(USER_SIZE_KEY);
  const width = num(v?.width);
  const height = num(v?.height);
  if (!withinBounds(width, height, APP_MIN)) return null;
  const area = v?.workArea;
  const workArea =
    area && withinBounds(num(area.width), num(area.height), { width: 1, height: 1 })
      ? { width: num(area.width), height: num(area.height) }
      : null;
  return { width, height, workArea };
}

// The screens now covering the window, and the size the window had before the first of them.
const covering = new Set<object>();
let userSize: UserSize | null = null;

/**
 * After the last screen went, the sizes the window may report until it has taken the user's size
 * back: the screen's own, and the screen's raised to the app's minimum, which a window manager may
 * apply before the resize asked with it. None of those is a size the user gave.
 */
let onTheWayBack: Size[] = [];
const raisedToMin = (s: Size) => ({
  width: Math.max(s.width, APP_MIN.width),
  height: Math.max(s.height, APP_MIN.height),
});
const roughlySame = (a: Size, b: Size) => Math.abs(a.width - b.width) < 1 && Math.abs(a.height - b.height) < 1;

/**
 * The window's own size, read when the first screen comes. The view reports a resize only once the
 * window has taken it, so right after a screen went (or after a reload under one) it may still
 * report that screen's size: a size under the app's minimum is never the user's, and the one
 * remembered before stands.
 */
async function readUserSize(): Promise<void> {
  const size = (await quietly(shellInvoke("plugin:window|inner_size"))) as Size | null;
  const scale = num(await quietly(shellInvoke("plugin:window|scale_factor"))) || 1;
  const width = num(size?.width) / scale;
  const height = num(size?.height) / scale;
  const wayBack = onTheWayBack;
  onTheWayBack = [];
  // Still on the way back: the size being returned to stays the user's.
  if (userSize && wayBack.some((s) => roughlySame(s, { width, height }))) return;
  if (width >= APP_MIN.width && height >= APP_MIN.height) {
    userSize = { width, height, workArea: await currentWorkArea() };
    writeStorage(USER_SIZE_KEY, JSON.stringify(userSize));
  } else if (!userSize) {
    userSize = storedUserSize();
  }
}

// One screen may go while the next comes (the gate, then the wizard): their window calls run one
// sizing at a time, in order, so a restore never lands in the middle of the next fit.
let sizing: Promise<void> = Promise.resolve();
function inTurn(fn: () => Promise<void>): Promise<void> {
  sizing = sizing.then(fn, fn);
  return sizing;
}

/** A full-window screen's sizing: `fit` on showing it, `restore` when it goes. */
export function windowFitter(screen: Size): { fit(): Promise<void>; restore(): Promise<void> } {
  const self = {};
  return {
    fit: () =>
      inTurn(async () => {
        if (covering.size === 0) await readUserSize();
        covering.add(self);
        await quietly(shellInvoke("plugin:window|set_min_size", logical(screen)));
        await quietly(shellInvoke("plugin:window|set_size", logical(screen)));
        await quietly(shellInvoke("plugin:window|center"));
      }),
    restore: () =>
      inTurn(async () => {
        // A screen still showing keeps the window at its own size.
        if (!covering.delete(self) || covering.size > 0) return;
        const size = restoredSize(userSize, await currentWorkArea());
        onTheWayBack = [screen, raisedToMin(screen)].filter((s) => !roughlySame(s, size));
        await quietly(shellInvoke("plugin:window|set_min_size", logical(APP_MIN)));
        await quietly(shellInvoke("plugin:window|set_size", logical(size)));
        await quietly(shellInvoke("plugin:window|center"));
      }),
  };
}

// How long a screen waits for the window to report the screen's size before it shows its buttons
// anyway (a window manager may give another size; a page without the shell never resizes).
const SETTLE_MS = 500;

/**
 * Resolves once the window has taken a screen's size after `fit`: at once when the view already
 * has it, else at the view's next resize, or after `waitMs` when none comes. Until then the screen
 * keeps its buttons hidden: the resize moves them, and a press meant for one would land where it
 * no longer is.
 */
export function settledAfter(fit: Promise<void>, screen: Size, waitMs = SETTLE_MS): Promise<void> {
  return fit.then(
    () =>
      new Promise<void>((resolve) => {
        if (roughlySame({ width: window.innerWidth, height: window.innerHeight }, screen)) return resolve();
        const done = () => {
          clearTimeout(timer);
          window.removeEventListener("resize", done);
          resolve();
        };
        const timer = setTimeout(done, waitMs);
        window.addEventListener("resize", done);
      }),
  );
}

export const GATE_SIZE = { width: 800, height: 600 };
const gate = windowFitter(GATE_SIZE);
export const fitWindowToGate = () => gate.fit();
export const restoreWindowAfterGate = () => gate.restore();
