import type { Handler } from "./common";
import { compact } from "./compact";
import { CONVERSATION_HANDLERS } from "./conversation";
import { ping, withReplyEcho } from "./hostReplies";
import { RESPONSE_HANDLERS } from "./responses";
import { SETTINGS_HANDLERS } from "./settings";
import { UNAVAILABLE_HANDLERS } from "./unavailable";

export const HANDLERS: Record<string, Handler> = {
  ...UNAVAILABLE_HANDLERS,
  ...CONVERSATION_HANDLERS,
  compact,
  ...RESPONSE_HANDLERS,
  ...withReplyEcho(SETTINGS_HANDLERS),
  ping,
};
