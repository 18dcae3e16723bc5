// Where the page's tooltip goes: above its element, centred on it, inside the window; below only
// when there is no room above. Above, because the pointer and the rows under it (the next
// sidebar row, the composer's input) are what the user is about to reach for.

export type Rect = { left: number; top: number; width: number; height: number };
export type Size = { width: number; height: number };
export type Placement = { left: number; top: number; side: "above" | "below" };

/** Space between the element and its tooltip. */
export const TOOLTIP_GAP = 6;
/** The least space kept between a tooltip and the window's edges. */
export const WINDOW_MARGIN = 4;

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));

export function placeTooltip(
  anchor: Rect,
  tip: Size,
  view: Size,
  gap = TOOLTIP_GAP,
  margin = WINDOW_MARGIN,
): Placement {
  // A tooltip wider than the window starts at its left margin.
  const left = Math.max(
    margin,
    Math.min(anchor.left + anchor.width / 2 - tip.width / 2, view.width - margin - tip.width),
  );
  const above = anchor.top - gap - tip.height;
  const below = anchor.top + anchor.height + gap;
  const lowest = view.height - margin - tip.height;
  if (above >= margin) return { left: Math.round(left), top: Math.round(above), side: "above" };
  // With room on neither side the tooltip takes the larger one and stays in the window, even
  // though it then covers part of its element.
  const roomAbove = anchor.top - margin;
  const roomBelow = view.height - margin - (anchor.top + anchor.height);
  if (below <= lowest || roomBelow >= roomAbove)
    return { left: Math.round(left), top: Math.round(clamp(below, margin, Math.max(margin, lowest))), side: "below" };
  return { left: Math.round(left), top: Math.round(margin), side: "above" };
}
