/**
 * What kind of failure a "methodError" reports, so the page can decide what to do with it without
 * reading the message. Chosen where the failure happens; an exception no handler expected is
 * "internal".
 *  - unknown_method: no handler has this name
 *  - invalid_params: a parameter is missing, of the wrong type or out of range
 *  - not_found: the session, job, task, server or entry named does not exist
 *  - busy: the session is answering; the request would disturb the running turn
 *  - save_failed: the change was made but could not be written to disk
 *  - unsupported: this engine does not do what was asked
 *  - failed: the request was carried out and did not succeed (a merge, an undo, a connection)
 *  - internal: an exception no handler expected
 */
export const METHOD_ERROR_CODES = [
  "unknown_method",
  "invalid_params",
  "not_found",
  "busy",
  "save_failed",
  "unsupported",
  "failed",
  "internal",
] as const;
export type MethodErrorCode = (typeof METHOD_ERROR_CODES)[number];

/** A request that cannot be carried out; becomes a "methodError" event with its code. */
export class RequestError extends Error {
  constructor(
    readonly code: MethodErrorCode,
    message: string,
    readonly details: Record<string, unknown> = {},
  ) {
    super(message);
  }
}
