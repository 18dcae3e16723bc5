// The page's one tooltip: shows the `title` of the element under the pointer after a short
// delay, placed by `placeTooltip`. The `title` attributes stay where they are (assistive
// technology and tests read them); the window shell keeps WebKit's own tooltip from showing.
import { placeTooltip } from "./tooltipPlacement";

/** How long the pointer rests on an element before its tooltip shows. */
export const TOOLTIP_DELAY_MS = 500;
/** An element may ask for its own delay in milliseconds (`data-tooltip-delay="300"`). */
export const DELAY_ATTRIBUTE = "data-tooltip-delay";

export type TooltipTimers = {
  set: (run: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
};

const realTimers: TooltipTimers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

const titleOf = (el: Element) => el.getAttribute("title")?.trim() ?? "";

/** The nearest element, from `target` up, with a non-empty title. */
export function titledElement(target: EventTarget | null): Element | null {
  let el: Element | null = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  while (el && !titleOf(el)) el = el.parentElement;
  return el;
}

export function tooltipDelay(el: Element): number {
  const asked = Number(el.getAttribute(DELAY_ATTRIBUTE));
  return el.hasAttribute(DELAY_ATTRIBUTE) && Number.isFinite(asked) && asked >= 0 ? asked : TOOLTIP_DELAY_MS;
}

/**
 * Drives `tip` (an element of the page, positioned fixed) from pointer, key, scroll and window
 * events on `tip`'s document. Answers the function that takes every listener away again.
 */
export function installTooltipLayer(tip: HTMLElement, timers: TooltipTimers = realTimers): () => void {
  const doc = tip.ownerDocument;
  const win = doc.defaultView ?? window;
  // The titled element under the pointer, whether its tooltip shows, waits or was put away.
  let anchor: Element | null = null;
  let pending: unknown = null;
  let shown = false;

  const observer = new MutationObserver(() => {
    if (!anchor) return;
    // The element went (sign-out, a closed panel) or says nothing any more: its tooltip goes too.
    if (!anchor.isConnected || !titleOf(anchor)) return forget();
    if (shown && tip.textContent !== titleOf(anchor)) show();
  });

  function hide() {
    if (pending !== null) timers.clear(pending);
    pending = null;
    shown = false;
    tip.hidden = true;
    tip.textContent = "";
  }

  function forget() {
    hide();
    anchor = null;
    observer.disconnect();
  }

  function show() {
    pending = null;
    if (!anchor || !anchor.isConnected || !titleOf(anchor)) return forget();
    tip.textContent = titleOf(anchor);
    tip.style.left = "0px";
    tip.style.top = "0px";
    tip.hidden = false;
    const box = anchor.getBoundingClientRect();
    const size = tip.getBoundingClientRect();
    const view = {
      width: doc.documentElement.clientWidth || win.innerWidth,
      height: doc.documentElement.clientHeight || win.innerHeight,
    };
    const at = placeTooltip(box, size, view);
    tip.style.left = `${at.left}px`;
    tip.style.top = `${at.top}px`;
    tip.dataset.side = at.side;
    shown = true;
  }

  function track(next: Element | null) {
    if (next === anchor) return;
    forget();
    if (!next) return;
    anchor = next;
    observer.observe(doc.documentElement, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ["title"],
    });
    pending = timers.set(show, tooltipDelay(next));
  }

  const onOver = (e: Event) => track(titledElement(e.target));
  // Leaving for nothing means the pointer left the window.
  const onOut = (e: Event) => {
    if (!(e as MouseEvent).relatedTarget) forget();
  };
  // A press, a key, a scroll or the window changing put the tooltip away; it comes back only
  // after the pointer has left the element and come back, as a native one does.
  const dismiss = () => hide();

  const onDoc: [string, EventListener][] = [
    ["mouseover", onOver],
    ["mouseout", onOut],
    ["pointerdown", dismiss],
    ["mousedown", dismiss],
    ["keydown", dismiss],
    ["wheel", dismiss],
  ];
  const onWin: [string, EventListener][] = [
    ["scroll", dismiss],
    ["resize", dismiss],
    // Only the window's own blur: an element's does not bubble, and this listener does not capture.
    ["blur", forget],
  ];
  for (const [type, fn] of onDoc) doc.addEventListener(type, fn, { capture: true, passive: true });
  for (const [type, fn] of onWin) win.addEventListener(type, fn, { capture: type === "scroll", passive: true });
  hide();
  return () => {
    forget();
    for (const [type, fn] of onDoc) doc.removeEventListener(type, fn, { capture: true });
    for (const [type, fn] of onWin) win.removeEventListener(type, fn, { capture: type === "scroll" });
  };
}
