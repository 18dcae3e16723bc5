import type { ChannelEventName, ChannelEvents, EngineStamps } from "../transport/generated/events";

export type Payload = Record<string, unknown>;

/**
 * An event's payload as the page receives it. The engine is another process: a route still
 * checks each value before it trusts it, and only the declared fields may be read.
 */
export type Received<E extends ChannelEventName> = ChannelEvents[E] & EngineStamps;

/** fence: dropped when stamped by a replaced engine; session "S": routed with the active-session
 * fallback; "R": the event's own sessionId is required. */
export interface Route<E extends ChannelEventName = ChannelEventName> {
  fence?: boolean;
  session?: "S" | "R";
  missingWarning?: string;
  run: (p: Received<E>, sessionId: string) => void;
}

/** Routes by event name, each typed by its event's payload. */
export type RouteTable = { [E in ChannelEventName]?: Route<E> };
export { text as str } from "../platform/json";
