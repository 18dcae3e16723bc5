// The sidebar's width is the one the user dragged it to. A narrow window shows it narrower (at
// most 25 % of the viewport, never under 200 px) only while the window is narrow: the sign-in
// screen and the first-run wizard shrink the window for a while, and the width must come back
// with the window's size instead of staying at the small one.
import { useSyncExternalStore } from "react";
import { useUIStore } from "../../stores/ui";

export function clampSidebarWidth(px: number, viewport: number): number {
  return Math.min(Math.max(200, Math.floor(viewport * 0.25)), Math.max(200, Math.round(px)));
}

function onViewportResize(notify: () => void): () => void {
  window.addEventListener("resize", notify);
  return () => window.removeEventListener("resize", notify);
}

/** The left sidebar's width as shown in the current viewport. */
export function useShownSidebarWidth(): number {
  const stored = useUIStore((s) => s.leftSidebarWidth);
  const viewport = useSyncExternalStore(onViewportResize, () => window.innerWidth);
  return clampSidebarWidth(stored, viewport);
}
