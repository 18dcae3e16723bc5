// Every engine method's handler, joined from the tables of the areas. Each area's table names only
// methods of the schema; a method left without a handler fails to compile here.
import { COMPACT_HANDLERS } from "./compact";
import type { MethodTable } from "./context";
import { CONVERSATION_HANDLERS } from "./conversation";
import { PING_HANDLERS, withReplyEcho } from "./hostReplies";
import { RESPONSE_HANDLERS } from "./responses";
import { SETTINGS_HANDLERS } from "./settings";
import { BACKGROUND_HANDLERS } from "../background/backgroundHandlers";
import { JOB_HANDLERS } from "../jobs/jobHandlers";
import { MCP_HANDLERS } from "../mcp/mcpHandlers";
import { SKILL_HANDLERS } from "../skills/skillHandlers";
import { WORKTREE_HANDLERS } from "../worktrees/worktreeHandlers";
import { MEMORY_HANDLERS } from "../memory/handlers";
import { ROLLUP_HANDLERS } from "../rollups/handlers";
import { SUGGESTION_HANDLERS } from "../suggestions/handlers";
import { RUNTIME_HANDLERS } from "../runtime/handlers";
import { handlerTable } from "./table";

export const HANDLERS: MethodTable = handlerTable([
  CONVERSATION_HANDLERS,
  COMPACT_HANDLERS,
  RESPONSE_HANDLERS,
  withReplyEcho(SETTINGS_HANDLERS),
  PING_HANDLERS,
  MCP_HANDLERS,
  SKILL_HANDLERS,
  JOB_HANDLERS,
  WORKTREE_HANDLERS,
  BACKGROUND_HANDLERS,
  MEMORY_HANDLERS,
  ROLLUP_HANDLERS,
  SUGGESTION_HANDLERS,
  withReplyEcho(RUNTIME_HANDLERS),
]);
