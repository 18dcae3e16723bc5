// Opening a link for a button, with what to show the user when no browser opened it.
import { withoutAccessToken } from "../../platform/cloudUrls";
import { redactText } from "../../platform/logger";
import { openExternalUrlOrError } from "../../transport/opener";

/** A link the browser did not open: the address to show (never with a sign-in token) and why. */
export interface LinkFailure {
  url: string;
  error: string;
}

export async function openLinkOrExplain(url: string): Promise<LinkFailure | null> {
  const failed = await openExternalUrlOrError(url);
  if (failed === null) return null;
  const shown = withoutAccessToken(url);
  // The shell's error repeats the address it was given; the token must not reach the screen.
  return { url: shown, error: redactText(failed.split(url).join(shown)) };
}
