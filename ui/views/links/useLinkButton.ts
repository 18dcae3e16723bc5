// A button that opens a link: remembers the last link no browser opened, with a way to try it
// again, so the screen can show it with ManualLink as the sign-in screen does.
import { useCallback, useState } from "react";
import { openLinkOrExplain, type LinkFailure } from "./linkFailure";

/** How one press opens its link: answers what to show when no browser opened it. */
export type LinkAttempt = () => Promise<LinkFailure | null>;

/** The last link no browser opened, and the press that tries it again. */
export interface ShownLinkFailure extends LinkFailure {
  openAgain: () => void;
  /** Which button it came from, when the screen has several: the failure is shown beside that one. */
  place?: string;
}

export function useLinkButton(): {
  /**
   * Opens through `attempt` (an address: openLinkOrExplain on it); a later success clears the
   * failure. `place` names the button pressed, so that the screen can show a failure beside it.
   */
  open: (attempt: LinkAttempt | string, place?: string) => void;
  failure: ShownLinkFailure | null;
} {
  const [failure, setFailure] = useState<ShownLinkFailure | null>(null);
  const open = useCallback((attempt: LinkAttempt | string, place?: string) => {
    const run: LinkAttempt = typeof attempt === "string" ? () => openLinkOrExplain(attempt) : attempt;
    const press = () => void run().then((failed) => setFailure(failed ? { ...failed, openAgain: press, place } : null));
    press();
  }, []);
  return { open, failure };
}
