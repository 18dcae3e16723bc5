/** A request that cannot be carried out; becomes a "methodError" event. */
export class RequestError extends Error {
  constructor(
    message: string,
    readonly details: Record<string, unknown> = {},
  ) {
    super(message);
  }
}
