import { bashTool } from "./bashTool";
import { computerUseTool } from "./cuaTool";
import { editTool, readTool, writeTool } from "./fileTools";
import { askUserQuestionTool, proposePlanTool } from "./interactionTools";
import { globTool, grepTool, listTool } from "./searchTools";
import type { ToolDef } from "./types";

export interface ToolSelection {
  hasWorkDir: boolean;
  planningMode: boolean;
  computerUse: boolean;
}

/** The tools offered to the model for one request. */
export function toolsFor(sel: ToolSelection): ToolDef[] {
  const tools: ToolDef[] = [];
  if (sel.hasWorkDir) tools.push(readTool, writeTool, editTool, listTool, globTool, grepTool, bashTool);
  if (sel.computerUse) tools.push(computerUseTool);
  tools.push(askUserQuestionTool);
  if (sel.planningMode) tools.push(proposePlanTool);
  return tools;
}
