import type { Handler } from "./common";
import { compact } from "./compact";
import { CONVERSATION_HANDLERS } from "./conversation";
import { ping, withReplyEcho } from "./hostReplies";
import { RESPONSE_HANDLERS } from "./responses";
import { SETTINGS_HANDLERS } from "./settings";
import { UNAVAILABLE_HANDLERS } from "./unavailable";
import { MEMORY_HANDLERS } from "../memory/handlers";
import { ROLLUP_HANDLERS } from "../rollups/handlers";
import { SUGGESTION_HANDLERS } from "../suggestions/handlers";
import { RUNTIME_HANDLERS } from "../runtime/handlers";

export const HANDLERS: Record<string, Handler> = {
  ...UNAVAILABLE_HANDLERS,
  ...CONVERSATION_HANDLERS,
  compact,
  ...RESPONSE_HANDLERS,
  ...withReplyEcho(SETTINGS_HANDLERS),
  ping,
  ...MEMORY_HANDLERS,
  ...ROLLUP_HANDLERS,
  ...SUGGESTION_HANDLERS,
  ...withReplyEcho(RUNTIME_HANDLERS),
};
