// The codes and their meanings are declared once, in schema/errors.mjs (`make commands`); the
// page's methodError route knows the same list.
import { METHOD_ERROR_CODES } from "../protocol/generated/errors";

export { METHOD_ERROR_CODES };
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
