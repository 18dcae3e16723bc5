import { compact } from "./compact";
import { CONVERSATION_HANDLERS } from "./conversation";
import { ping, withReplyEcho } from "./hostReplies";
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

export const HANDLERS = handlerTable([
  CONVERSATION_HANDLERS,
  { compact },
  RESPONSE_HANDLERS,
  withReplyEcho(SETTINGS_HANDLERS),
  { ping },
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
