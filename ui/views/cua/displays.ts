// The displays a cloud computer-use run may use: the window shell's monitors, the current and the
// primary one marked, in the order the picker shows them.
import { shellInvoke } from "../../transport/shell";
import { translate } from "../../stores/texts";

export interface CuaDisplay {
  id: string;
  name: string;
  width: number;
  height: number;
  x: number;
  y: number;
  isCurrent: boolean;
  isPrimary: boolean;
}

interface Monitor {
  name?: unknown;
  size?: { width?: unknown; height?: unknown };
  position?: { x?: unknown; y?: unknown };
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function idOf(m: Monitor | null | undefined): string | null {
  if (!m || typeof m !== "object") return null;
  const { x, y } = m.position ?? {};
  const { width, height } = m.size ?? {};
  if (![x, y, width, height].every(finite)) return null;
  return [x, y, width, height].map((n) => Math.round(n as number)).join(",");
}

/** The monitors with a finite size and position, sorted current first, then primary, then by place. */
export function displaysOf(monitors: unknown, current: unknown, primary: unknown): CuaDisplay[] {
  const currentId = idOf(current as Monitor);
  const primaryId = idOf(primary as Monitor);
  const list: CuaDisplay[] = [];
  for (const m of Array.isArray(monitors) ? (monitors as Monitor[]) : []) {
    const id = idOf(m);
    if (!id) continue;
    const [x, y, width, height] = id.split(",").map(Number);
    list.push({
      id,
      name: typeof m.name === "string" ? m.name : "",
      width,
      height,
      x,
      y,
      isCurrent: id === currentId,
      isPrimary: id === primaryId,
    });
  }
  const rank = (d: CuaDisplay) => (d.isCurrent ? 0 : d.isPrimary ? 1 : 2);
  return list.sort((a, b) => rank(a) - rank(b) || a.x - b.x || a.y - b.y || a.id.localeCompare(b.id));
}

export async function listCuaDisplays(): Promise<CuaDisplay[]> {
  try {
    const [monitors, current, primary] = await Promise.all([
      shellInvoke("plugin:window|available_monitors"),
      shellInvoke("plugin:window|current_monitor").catch(() => null),
      shellInvoke("plugin:window|primary_monitor").catch(() => null),
    ]);
    return displaysOf(monitors, current, primary);
  } catch (error) {
    console.warn("[cuaDisplays] failed to list monitors:", error);
    return [];
  }
}

export function displayLabel(d: CuaDisplay, index: number): string {
  const marks = [
    d.isCurrent ? translate("settings.cuaDisplay.current") : "",
    d.isPrimary ? translate("settings.cuaDisplay.primary") : "",
  ].filter(Boolean);
  const name = d.name || translate("settings.cuaDisplay.fallback", { index: index + 1 });
  return `${name}${marks.length ? ` (${marks.join("/")})` : ""} ${d.width}x${d.height}`;
}

/** The display to use when the stored one is not among the listed: current, else primary, else first. */
export function fallbackDisplay(list: CuaDisplay[], stored: string | null): CuaDisplay | null {
  if (stored && list.some((d) => d.id === stored)) return null;
  return list.find((d) => d.isCurrent) ?? list.find((d) => d.isPrimary) ?? list[0] ?? null;
}
