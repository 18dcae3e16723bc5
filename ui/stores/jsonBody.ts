// Cloud services answer errors with HTML pages or nothing at all as often as with JSON; callers
// decide what an answer without a JSON body means.

/** The response's body parsed as JSON, or null when it has none or it is not JSON. */
export async function jsonBodyOrNull(res: Response): Promise<unknown> {
  try {
    return await res.json();
  } catch {
    return null;
  }
}
