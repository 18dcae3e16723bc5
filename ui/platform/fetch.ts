// The one way the page talks HTTP to a cloud service (everything else goes through the shell).
// A time limit covers the request and the reading of its answer; when it runs out the request is
// aborted and fails as fetch fails on abort (an error named "AbortError").

export interface RequestOptions {
  /** Abort the request and the reading of its answer after this many milliseconds. */
  timeoutMs?: number;
}

/** Sends a request and reads its answer with `read`, within the time limit. */
export async function httpRequest<T>(
  url: string,
  init: RequestInit,
  read: (res: Response) => Promise<T>,
  options: RequestOptions = {},
): Promise<T> {
  if (options.timeoutMs === undefined) return read(await fetch(url, init));
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), options.timeoutMs);
  try {
    return await read(await fetch(url, { ...init, signal: controller.signal }));
  } finally {
    clearTimeout(timer);
  }
}

/** The response's body parsed as JSON, or null when it has none or it is not JSON. Cloud services
 * answer errors with HTML pages or nothing at all as often as with JSON; callers decide what an
 * answer without a JSON body means. */
export async function jsonBodyOrNull(res: Response): Promise<unknown> {
  try {
    return await res.json();
  } catch {
    return null;
  }
}

export interface JsonAnswer {
  status: number;
  ok: boolean;
  /** The JSON body, or null (see jsonBodyOrNull). */
  body: unknown;
}

/** Sends a request and reads its answer as JSON when it is JSON. */
export function requestJson(url: string, init: RequestInit = {}, options: RequestOptions = {}): Promise<JsonAnswer> {
  return httpRequest(
    url,
    init,
    async (res) => ({ status: res.status, ok: res.ok, body: await jsonBodyOrNull(res) }),
    options,
  );
}

/** Sends a request and answers the response as it is (no time limit). */
export function httpFetch(url: string, init: RequestInit = {}): Promise<Response> {
  return httpRequest(url, init, async (res) => res);
}
