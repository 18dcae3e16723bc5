import type { ModelEndpoint } from "../config/configStore";
import { ModelError, streamCompletion } from "./modelClient";

export interface OneShotOptions {
  system: string;
  user: string;
  /** The whole call, answer included, must end within this time. */
  timeoutMs: number;
}

/**
 * One model answer for background work (suggestions, memory, rollups): no tools, no
 * streaming to the page, and a hard overall deadline so a page waiting for the answer
 * always hears back in time.
 */
export async function askModel(endpoint: ModelEndpoint, opts: OneShotOptions): Promise<string> {
  const controller = new AbortController();
  let expired = false;
  const timer = setTimeout(() => {
    expired = true;
    controller.abort();
  }, opts.timeoutMs);
  try {
    const answer = await streamCompletion(
      endpoint,
      {
        messages: [
          { role: "system", content: opts.system },
          { role: "user", content: opts.user },
        ],
        signal: controller.signal,
        idleTimeoutMs: opts.timeoutMs,
      },
      { onToken: () => {}, onThinking: () => {} },
    );
    return answer.content;
  } catch (err) {
    if (expired) {
      throw new ModelError(
        `The model did not answer within ${Math.round(opts.timeoutMs / 1000)} s (time-out)`,
        "timeout",
        true,
      );
    }
    throw err;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * The first JSON value of the wanted kind in a model's answer. Models wrap JSON in code
 * fences or prose; anything that does not parse is treated as no answer.
 */
export function extractJson(text: string, kind: "array" | "object"): unknown {
  const open = kind === "array" ? "[" : "{";
  const close = kind === "array" ? "]" : "}";
  const fenced = /```(?:json)?\s*([\s\S]*?)```/i.exec(text);
  const candidates = fenced ? [fenced[1], text] : [text];
  for (const c of candidates) {
    const start = c.indexOf(open);
    const end = c.lastIndexOf(close);
    if (start < 0 || end <= start) continue;
    try {
      return JSON.parse(c.slice(start, end + 1));
    } catch {
      // try the next candidate
    }
  }
  return null;
}
