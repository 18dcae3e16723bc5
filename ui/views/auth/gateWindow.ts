// While a full-window screen (the sign-in gate, the first-run wizard) covers the window, the
// window has that screen's size and is centred; when the screen goes, the window returns to the
// size it had, at least 960 x 640 and at most 92 % of the monitor's work area. Failures of these
// window calls are ignored.
import { shellInvoke } from "../../transport/shell";
import { finiteNumber } from "../../platform/json";

const APP_MIN = { width: 960, height: 640 };

export type Size = { width: number; height: number };
const num = (v: unknown) => finiteNumber(v, 0);
const logical = (value: Size) => ({ value: { Logical: value } });

async function quietly<T>(p: Promise<T>): Promise<T | null> {
  try {
    return await p;
  } catch {
    return null;
  }
}

/** The size the window returns to: the remembered one, within the minimum and the work area. */
export function restoredSize(prev: Size | null, workArea: Size | null): Size {
  const base = prev ?? APP_MIN;
  let width = Math.max(APP_MIN.width, base.width);
  let height = Math.max(APP_MIN.height, base.height);
  if (workArea && workArea.width > 0 && workArea.height > 0) {
    width = Math.max(APP_MIN.width, Math.min(width, Math.floor(workArea.width * 0.92)));
    height = Math.max(APP_MIN.height, Math.min(height, Math.floor(workArea.height * 0.92)));
  }
  return { width, height };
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
  let remembered: { width: number; height: number; scale: number } | null = null;
  return {
    fit: () =>
      inTurn(async () => {
        const size = (await quietly(shellInvoke("plugin:window|inner_size"))) as Size | null;
        const scale = num(await quietly(shellInvoke("plugin:window|scale_factor"))) || 1;
        if (size && !remembered) remembered = { width: num(size.width), height: num(size.height), scale };
        await quietly(shellInvoke("plugin:window|set_min_size", logical(screen)));
        await quietly(shellInvoke("plugin:window|set_size", logical(screen)));
        await quietly(shellInvoke("plugin:window|center"));
      }),
    restore: () =>
      inTurn(async () => {
        const monitor = (await quietly(shellInvoke("plugin:window|current_monitor"))) as {
          workArea?: { size?: Size };
          scaleFactor?: number;
        } | null;
        const mscale = num(monitor?.scaleFactor) || 1;
        const area = monitor?.workArea?.size
          ? { width: num(monitor.workArea.size.width) / mscale, height: num(monitor.workArea.size.height) / mscale }
          : null;
        const prev = remembered
          ? { width: remembered.width / remembered.scale, height: remembered.height / remembered.scale }
          : null;
        remembered = null;
        await quietly(shellInvoke("plugin:window|set_min_size", logical(APP_MIN)));
        await quietly(shellInvoke("plugin:window|set_size", logical(restoredSize(prev, area))));
        await quietly(shellInvoke("plugin:window|center"));
      }),
  };
}

const gate = windowFitter({ width: 800, height: 600 });
export const fitWindowToGate = () => gate.fit();
export const restoreWindowAfterGate = () => gate.restore();
