// While the sign-in gate covers the window, the window is small (800 x 600 logical pixels) and
// centred; when the gate goes, it returns to the size it had, at least 960 x 640 and at most 92 %
// of the monitor's work area. Failures of these window calls are ignored.
import { shellInvoke } from "../../bridge/shell";

const GATE = { width: 800, height: 600 };
const APP_MIN = { width: 960, height: 640 };
let remembered: { width: number; height: number; scale: number } | null = null;

type Size = { width: number; height: number };
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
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

export async function fitWindowToGate(): Promise<void> {
  const size = (await quietly(shellInvoke("plugin:window|inner_size"))) as Size | null;
  const scale = num(await quietly(shellInvoke("plugin:window|scale_factor"))) || 1;
  if (size && !remembered) remembered = { width: num(size.width), height: num(size.height), scale };
  await quietly(shellInvoke("plugin:window|set_min_size", logical(GATE)));
  await quietly(shellInvoke("plugin:window|set_size", logical(GATE)));
  await quietly(shellInvoke("plugin:window|center"));
}

export async function restoreWindowAfterGate(): Promise<void> {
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
}
