// Small hooks the views share.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";

/**
 * A ref that holds the value of the latest committed render, for handlers and effects that must
 * see the current value without subscribing again whenever it changes. It is set in a layout
 * effect: a render React throws away never reaches it, and every passive effect and event handler
 * of the committed render already sees the new value.
 */
export function useLatest<T>(value: T): RefObject<T> {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}

/**
 * Calls `reset` while rendering whenever one of `keys` differs from the previous render's (not on
 * the first render). State set there replaces this render's at once, so a view never shows state
 * left over from the keys before, and no effect costs a second render for it.
 */
export function useResetOn(keys: readonly unknown[], reset: () => void): void {
  const [seen, setSeen] = useState(keys);
  if (seen.length === keys.length && seen.every((k, i) => Object.is(k, keys[i]))) return;
  setSeen(keys);
  reset();
}
