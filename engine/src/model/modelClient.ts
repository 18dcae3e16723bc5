import type OpenAI from "openai";
import type { ModelEndpoint } from "../config/configStore";
import { wellFormed } from "../util/jsonSafety";
import { DEFAULT_BODY_LIMITS, piecesFetch, sizeText, TooLarge, type BodyLimits, type BodyPieces } from "./httpFetch";

type ChatMessage = OpenAI.Chat.Completions.ChatCompletionMessageParam;
type ChatTool = OpenAI.Chat.Completions.ChatCompletionTool;
type FetchOptions = NonNullable<Parameters<OpenAI["chat"]["completions"]["create"]>[1]>["fetchOptions"];

export interface StreamHandlers {
  onToken(text: string): void;
  onThinking(text: string): void;
  /**
   * Settles once what was handed on so far has left the engine. Given, the stream is read on
   * only then, every `HAND_ON_AHEAD` characters: a server that sends faster than the page reads
   * fills no queue, and a stop's events wait behind little.
   */
  handedOn?(): Promise<void>;
}

// How much streamed text may be handed on ahead of what has left the engine.
const HAND_ON_AHEAD = 1024 * 1024;

/** Settles when `wait` does or when the signal aborts, whichever comes first. */
async function untilOrAborted(wait: Promise<void>, signal: AbortSignal): Promise<void> {
  if (signal.aborted) return;
  let onAbort = () => {};
  const aborted = new Promise<void>((resolve) => (onAbort = resolve));
  signal.addEventListener("abort", onAbort, { once: true });
  try {
    await Promise.race([wait, aborted]);
  } finally {
    signal.removeEventListener("abort", onAbort);
  }
}

export interface AssembledToolCall {
  id: string;
  name: string;
  arguments: string;
}

export interface ModelUsage {
  promptTokens: number;
  completionTokens: number;
  totalTokens: number;
}

export interface ModelAnswer {
  content: string;
  thinking: string;
  toolCalls: AssembledToolCall[];
  finishReason: string | null;
  usage: ModelUsage | null;
}

export class UserAbort extends Error {
  constructor() {
    super("Stopped by the user");
  }
}

/** A failed model request, worded for the person reading the chat. */
export class ModelError extends Error {
  constructor(
    message: string,
    readonly errorCode: string,
    readonly retryable: boolean,
    readonly statusCode: number | null = null,
    readonly retryAfterMs: number | null = null,
  ) {
    super(message);
  }
}

/** The most the engine reads of a model's answer; a real answer stays far below each. */
export interface ModelLimits extends BodyLimits {
  /** One server-sent event of the stream, which is held whole until it ends. */
  eventBytes: number;
}

export const DEFAULT_MODEL_LIMITS: ModelLimits = { ...DEFAULT_BODY_LIMITS, eventBytes: 8 * 1024 * 1024 };

export interface CompletionRequest {
  messages: ChatMessage[];
  /**
   * `messages` as UTF-8 JSON text in pieces, when the caller keeps it ready: the request is not
   * serialised again, and the pieces are written as they are.
   */
  messagesBytes?: readonly Uint8Array[];
  tools?: ChatTool[];
  signal: AbortSignal;
  /** Longest silence allowed while waiting for the answer to start or continue. */
  idleTimeoutMs: number;
  limits?: ModelLimits;
}

/**
 * Hands on streamed text as well-formed UTF-16. A surrogate pair may be split across two
 * deltas, so a high surrogate at the end of a delta waits for the next one; an unpaired
 * surrogate becomes U+FFFD, so no event line or saved session ever holds one.
 */
export class WellFormedStream {
  private pending = "";

  push(text: string): string {
    let s = this.pending + text;
    this.pending = "";
    const last = s.charCodeAt(s.length - 1);
    if (last >= 0xd800 && last <= 0xdbff) {
      this.pending = s.slice(-1);
      s = s.slice(0, -1);
    }
    return wellFormed(s);
  }

  end(): string {
    const rest = this.pending;
    this.pending = "";
    return rest ? "\ufffd" : "";
  }
}

type OpenAIClass = typeof import("./openaiParts").OpenAI;

let openaiClass: OpenAIClass | undefined;

/**
 * The openai client's class. The package's module code builds some hundreds of KiB of classes
 * and tables that an engine which never reaches a model would carry from start to exit, so it
 * loads with the first request. The bundle keeps it in the same file and `require` runs its module code
 * right here, synchronously: a first request starts exactly as it would with the package loaded.
 */
function openai(): OpenAIClass {
  openaiClass ??= (require("./openaiParts") as typeof import("./openaiParts")).OpenAI;
  return openaiClass;
}

const clients = new Map<string, OpenAI>();

function clientFor(endpoint: ModelEndpoint): OpenAI {
  const key = `${endpoint.baseUrl}\u0000${endpoint.apiKey}`;
  let client = clients.get(key);
  if (!client) {
    // Retries and time-outs are handled by the turn, which knows how to tell the page.
    // Local servers often need no key, but the client insists on one.
    client = new (openai())({
      apiKey: endpoint.apiKey || "not-set",
      baseURL: endpoint.baseUrl,
      maxRetries: 0,
      timeout: 24 * 3600_000,
      fetch: piecesFetch,
    });
    clients.clear();
    clients.set(key, client);
  }
  return client;
}

function retryAfterMs(headers: unknown): number | null {
  const h = headers as { get?: (k: string) => string | null } | undefined;
  const v = h?.get?.("retry-after");
  if (!v) return null;
  const secs = Number(v);
  return Number.isFinite(secs) ? secs * 1000 : null;
}

/** The HTTP status an error sent inside a stream names (some gateways answer 200 and say 401 there). */
function inStreamStatus(data: Record<string, unknown>): number | undefined {
  const e = data.error && typeof data.error === "object" ? (data.error as Record<string, unknown>) : {};
  for (const v of [e.status, e.code, data.status, data.code]) {
    const n = typeof v === "number" ? v : typeof v === "string" && /^\d{3}$/.test(v) ? Number(v) : NaN;
    if (Number.isInteger(n) && n >= 400 && n < 600) return n;
  }
  return undefined;
}

// Codes and types by which model services say, inside a stream, that they refused the key.
const KEY_REFUSAL_CODES = new Set([
  "invalid_api_key",
  "incorrect_api_key",
  "invalid_key",
  "api_key_invalid",
  "invalid_authentication",
  "authentication_error",
  "authentication_failed",
  "unauthorized",
  "unauthenticated",
  "401",
]);
// Only the start of a message is looked at: the words come first, and a flood is not searched.
const KEY_REFUSAL_WORDS = [
  /\b(?:invalid|incorrect|wrong|expired|revoked|unknown|bad)\b[^.\n]{0,40}\b(?:api[ _-]?key|access token|credentials?)\b/i,
  /\b(?:api[ _-]?key|access token)\b[^.\n]{0,40}\b(?:invalid|incorrect|not valid|expired|revoked|not found|rejected)\b/i,
  /\bunauthori[sz]ed\b|\bauthentication (?:failed|error)\b/i,
];

/** True when an error object a stream sent says the key was refused, whatever status came with it. */
export function isKeyRefusal(error: unknown): boolean {
  if (typeof error === "string") return isKeyRefusal({ message: error });
  if (!error || typeof error !== "object") return false;
  const e = error as Record<string, unknown>;
  for (const v of [e.code, e.type]) {
    if ((typeof v === "string" || typeof v === "number") && KEY_REFUSAL_CODES.has(String(v).trim().toLowerCase()))
      return true;
  }
  const message = typeof e.message === "string" ? e.message.slice(0, 500) : "";
  return KEY_REFUSAL_WORDS.some((re) => re.test(message));
}

function apiMessage(err: InstanceType<typeof OpenAI.APIError>): string {
  const body = err.error as { message?: unknown } | undefined;
  if (body && typeof body.message === "string" && body.message) return body.message;
  return err.message.replace(/^\d{3}\s*/, "") || "no details";
}

export function toModelError(err: unknown, endpoint: ModelEndpoint): ModelError {
  if (err instanceof ModelError) return err;
  // Asking again would only fetch the same flood.
  if (err instanceof TooLarge) return new ModelError(err.message, "answer_too_large", false);
  // Only a loaded client can have thrown one of its errors.
  const api = openaiClass;
  if (api && err instanceof api.APIConnectionTimeoutError) {
    return new ModelError("The model API did not answer in time", "timeout", true);
  }
  if (api && err instanceof api.APIConnectionError) {
    const cause = (err as { cause?: { message?: string } }).cause?.message;
    return new ModelError(
      `Cannot reach the model API at ${endpoint.baseUrl}: ${cause ?? err.message}`,
      "connection_error",
      true,
    );
  }
  if (api && err instanceof api.APIError && typeof err.status === "number") {
    const status = err.status;
    const detail = apiMessage(err);
    // A bare number is the status again, not a kind of failure.
    const code = typeof err.code === "string" && err.code && !/^\d+$/.test(err.code) ? err.code : null;
    if (status === 401 || status === 403) {
      return new ModelError(
        `The model API rejected the API key (${status}): ${detail}`,
        code ?? "unauthorized",
        false,
        status,
      );
    }
    if (status === 429) {
      const quota = code === "insufficient_quota" || /quota/i.test(detail);
      return new ModelError(
        quota ? `Model quota exceeded (429): ${detail}` : `The model API is rate limiting requests (429): ${detail}`,
        code ?? (quota ? "insufficient_quota" : "rate_limited"),
        !quota,
        status,
        retryAfterMs(err.headers),
      );
    }
    if (status === 404)
      return new ModelError(`Model or endpoint not found (404): ${detail}`, code ?? "not_found", false, status);
    if (status >= 500)
      return new ModelError(`The model API failed (${status}): ${detail}`, code ?? "server_error", true, status);
    return new ModelError(
      `The model API refused the request (${status}): ${detail}`,
      code ?? "bad_request",
      false,
      status,
    );
  }
  if (api && err instanceof api.APIError) {
    // An error object sent inside the stream has no HTTP status. A refused key is no failure of
    // the stream: asking again would only be refused again.
    if (isKeyRefusal(err.error))
      return new ModelError(`The model API rejected the API key: ${apiMessage(err)}`, "unauthorized", false);
    return new ModelError(`The model stream reported an error: ${apiMessage(err)}`, "stream_error", true);
  }
  const message = err instanceof Error ? err.message : String(err);
  return new ModelError(`The model stream broke off: ${message}`, "stream_broken", true);
}

/** Server-sent events from the bytes of a stream, as the events complete. */
export class SseReader {
  private readonly decoder = new TextDecoder();
  private text = "";
  private done = false;

  /** @param maxEventBytes the longest event held while it is incomplete, in UTF-8 bytes */
  constructor(private readonly maxEventBytes = DEFAULT_MODEL_LIMITS.eventBytes) {}

  push(bytes: Uint8Array): { event: string | null; data: string }[] {
    if (this.done) return [];
    let chunk = this.decoder.decode(bytes, { stream: true });
    if (chunk.includes("\r")) chunk = chunk.replace(/\r\n?/g, "\n");
    // The end of an event is looked for only in what is new (and the newline before it), so an
    // event that arrives in many reads is not searched again from its start each time.
    let from = Math.max(0, this.text.length - 1);
    this.text += chunk;
    const out: { event: string | null; data: string }[] = [];
    let at = 0;
    for (;;) {
      const end = this.text.indexOf("\n\n", Math.max(at, from));
      from = 0;
      if (end < 0) break;
      const block = this.text.slice(at, end);
      at = end + 2;
      let event: string | null = null;
      let data: string | null = null;
      for (const line of block.split("\n")) {
        if (line.startsWith("data:")) {
          const v = line.charCodeAt(5) === 0x20 ? line.slice(6) : line.slice(5);
          data = data === null ? v : `${data}\n${v}`;
        } else if (line.startsWith("event:")) event = line.slice(6).trim();
      }
      if (data === null) continue;
      if (data === "[DONE]") {
        // Nothing after the end of the stream counts.
        this.done = true;
        out.push({ event, data });
        break;
      }
      out.push({ event, data });
    }
    this.text = this.text.slice(at);
    // A UTF-16 unit is at least one UTF-8 byte, so the held text's length is at most its bytes.
    if (!this.done && this.text.length > this.maxEventBytes) {
      this.text = "";
      throw new TooLarge(
        `One event of the model's stream is larger than ${sizeText(this.maxEventBytes)}, the most one event may hold; the rest was not read.`,
      );
    }
    return out;
  }
}

/**
 * A chat request's body with its "messages" given as UTF-8 JSON pieces: the bytes of
 * `JSON.stringify(params)` with those messages, in the same fields and order.
 */
export function requestBody(
  params: { model: string; tools?: ChatTool[] },
  messages: readonly Uint8Array[],
): BodyPieces {
  const head = Buffer.from(`{"model":${JSON.stringify(params.model)},"messages":`);
  const tools = params.tools ? `,"tools":${JSON.stringify(params.tools)}` : "";
  const tail = Buffer.from(`,"stream":true,"stream_options":{"include_usage":true}${tools}}`);
  return [head, ...messages, tail];
}

/**
 * Streams one chat completion. Every content or reasoning delta is handed on at once:
 * batching would only add latency, and the page renders what it gets.
 */
export async function streamCompletion(
  endpoint: ModelEndpoint,
  req: CompletionRequest,
  handlers: StreamHandlers,
): Promise<ModelAnswer> {
  if (!endpoint.baseUrl)
    throw new ModelError('No model endpoint is configured (set "baseUrl")', "not_configured", false);
  if (!endpoint.model) throw new ModelError('No model is selected (set "model")', "not_configured", false);
  const client = clientFor(endpoint);
  const limits = req.limits ?? DEFAULT_MODEL_LIMITS;
  const local = new AbortController();
  let idleFired = false;
  const onOuterAbort = () => local.abort();
  req.signal.addEventListener("abort", onOuterAbort, { once: true });
  if (req.signal.aborted) local.abort();
  let timer: NodeJS.Timeout | undefined;
  const arm = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      idleFired = true;
      local.abort();
    }, req.idleTimeoutMs);
  };
  arm();

  const answer: ModelAnswer = { content: "", thinking: "", toolCalls: [], finishReason: null, usage: null };
  const calls: { id: string; name: string; arguments: string }[] = [];
  const contentText = new WellFormedStream();
  const thinkingText = new WellFormedStream();
  let ahead = 0;
  const emitContent = (raw: string) => {
    const text = contentText.push(raw);
    if (!text) return;
    ahead += text.length;
    answer.content += text;
    handlers.onToken(text);
  };
  const emitThinking = (raw: string) => {
    const text = thinkingText.push(raw);
    if (!text) return;
    ahead += text.length;
    answer.thinking += text;
    handlers.onThinking(text);
  };
  try {
    const params = {
      model: endpoint.model,
      messages: req.messages,
      stream: true as const,
      stream_options: { include_usage: true },
      ...(req.tools?.length ? { tools: req.tools } : {}),
    };
    // The kept history goes out as its bytes: the client is given no body of its own to
    // serialise, and the pieces reach the fetch as they are.
    const pieces = req.messagesBytes === undefined ? undefined : requestBody(params, req.messagesBytes);
    const bodyLimits: BodyLimits = { answerBytes: limits.answerBytes, errorBytes: limits.errorBytes };
    const response = await client.chat.completions
      .create(params, {
        signal: local.signal,
        ...(pieces === undefined
          ? { fetchOptions: { limits: bodyLimits } as unknown as FetchOptions }
          : {
              body: "",
              headers: { "content-type": "application/json" },
              fetchOptions: { body: pieces, limits: bodyLimits } as unknown as FetchOptions,
            }),
      })
      .asResponse();
    const onChunk = (chunk: OpenAI.Chat.Completions.ChatCompletionChunk) => {
      if (chunk.usage) {
        answer.usage = {
          promptTokens: chunk.usage.prompt_tokens ?? 0,
          completionTokens: chunk.usage.completion_tokens ?? 0,
          totalTokens: chunk.usage.total_tokens ?? 0,
        };
      }
      const choice = chunk.choices?.[0];
      if (!choice) return;
      const delta = choice.delta as {
        content?: string | null;
        reasoning_content?: string | null;
        reasoning?: string | null;
        tool_calls?: { index: number; id?: string; function?: { name?: string; arguments?: string } }[];
      };
      const reasoning = delta.reasoning_content ?? delta.reasoning;
      if (typeof reasoning === "string" && reasoning) emitThinking(reasoning);
      if (typeof delta.content === "string" && delta.content) emitContent(delta.content);
      for (const tc of delta.tool_calls ?? []) {
        const slot = (calls[tc.index] ??= { id: "", name: "", arguments: "" });
        if (tc.id) slot.id = tc.id;
        if (tc.function?.name) slot.name += tc.function.name;
        if (tc.function?.arguments) slot.arguments += tc.function.arguments;
      }
      if (choice.finish_reason) answer.finishReason = choice.finish_reason;
    };
    // The stream's events are read here rather than through the client's iterator: one read of
    // the connection carries many deltas, and they are handled in one go.
    const events = new SseReader(limits.eventBytes);
    if (!response.body) throw new Error("The model API answered without a body");
    for await (const bytes of response.body as unknown as AsyncIterable<Uint8Array>) {
      arm();
      for (const ev of events.push(bytes)) {
        if (ev.data === "[DONE]") continue;
        let data: { error?: unknown; message?: string } & Record<string, unknown>;
        try {
          data = JSON.parse(ev.data);
        } catch {
          continue;
        }
        if (!data || typeof data !== "object") continue;
        const status = inStreamStatus(data);
        if (ev.event === "error") throw new (openai().APIError)(status, data.error as object, data.message, undefined);
        if (data && data.error)
          throw new (openai().APIError)(status, data.error as object, undefined, response.headers);
        onChunk(data as unknown as OpenAI.Chat.Completions.ChatCompletionChunk);
      }
      if (handlers.handedOn && ahead > HAND_ON_AHEAD) {
        ahead = 0;
        // A page that is slow to read is not a silent server.
        if (timer) clearTimeout(timer);
        await untilOrAborted(handlers.handedOn(), local.signal);
        arm();
      }
    }
  } catch (err) {
    if (req.signal.aborted) throw new UserAbort();
    if (idleFired) {
      throw new ModelError(
        `The model API sent nothing for ${Math.round(req.idleTimeoutMs / 1000)} s (time-out)`,
        "timeout",
        true,
      );
    }
    throw toModelError(err, endpoint);
  } finally {
    if (timer) clearTimeout(timer);
    req.signal.removeEventListener("abort", onOuterAbort);
  }
  if (req.signal.aborted) throw new UserAbort();
  if (idleFired) {
    throw new ModelError(
      `The model API sent nothing for ${Math.round(req.idleTimeoutMs / 1000)} s (time-out)`,
      "timeout",
      true,
    );
  }
  const restThinking = thinkingText.end();
  if (restThinking) emitThinking(restThinking);
  const restContent = contentText.end();
  if (restContent) emitContent(restContent);
  if (!answer.finishReason) {
    throw new ModelError("The model stream ended before the answer was complete", "stream_broken", true);
  }
  answer.toolCalls = calls
    .filter((c) => c && c.name)
    .map((c, i) => ({
      id: wellFormed(c.id) || `call_${Date.now().toString(36)}_${i}`,
      name: wellFormed(c.name),
      arguments: wellFormed(c.arguments),
    }));
  return answer;
}
