import { obj } from "../util/params";
import { fail, ok, type ToolDef } from "./types";

// The desktop actions the program can perform, with the parameters each one reads.
const ACTIONS: Record<string, string[]> = {
  click: ["position", "display_id"],
  right_click: ["position", "display_id"],
  move: ["position", "display_id"],
  drag: ["position1", "position2", "display_id"],
  scroll: ["position", "amount", "display_id"],
  type: ["text"],
  press: ["key"],
  press_combination: ["key1", "key2", "key3"],
  open_app: ["app_name", "display_id"],
  screenshot: ["display_id", "contents_only"],
  run_applescript: ["script"],
  check_permissions: [],
};

export const CUA_ACTIONS = Object.keys(ACTIONS);

export const computerUseTool: ToolDef = {
  name: "ComputerUse",
  description:
    "Operate the desktop: take a screenshot, click, drag, scroll, type, press keys, open applications. Positions are [x, y] as fractions (0..1) of the display or as thousandths (0..1000). Take a screenshot first to see the screen.",
  parameters: {
    type: "object",
    properties: {
      action: { type: "string", enum: CUA_ACTIONS },
      position: { type: "array", items: { type: "number" } },
      position1: { type: "array", items: { type: "number" } },
      position2: { type: "array", items: { type: "number" } },
      amount: { type: "integer", description: "Scroll amount; negative scrolls up" },
      text: { type: "string" },
      key: { type: "string" },
      key1: { type: "string" },
      key2: { type: "string" },
      key3: { type: "string" },
      app_name: { type: "string" },
      script: { type: "string" },
      display_id: { type: "string", description: "Display id from an earlier screenshot" },
    },
    required: ["action"],
  },
  needsPermission: true,
  describe: (args) => `Computer use: ${String(args.action ?? "")}`,
  async run(args, ctx) {
    const action = typeof args.action === "string" ? args.action : "";
    const keys = ACTIONS[action];
    if (!keys) return fail(`Unknown computer-use action: ${action}`);
    const params: Record<string, unknown> = {};
    for (const k of keys) if (args[k] !== undefined) params[k] = args[k];
    const result = obj(await ctx.cuaAction(action, params));
    if (!result) return fail("The desktop returned no result");
    if (result.ok !== true) return fail(`The desktop action failed: ${String(result.error ?? "unknown error")}`);
    const data = obj(result.data) ?? {};
    if (action === "screenshot" && typeof data.image === "string") {
      return {
        output: `Screenshot taken (${String(data.width)}x${String(data.height)}).`,
        isError: false,
        image: data.image,
        metadata: { width: data.width, height: data.height },
      };
    }
    return ok(Object.keys(data).length ? `Done: ${JSON.stringify(data)}` : "Done.", { action });
  },
};
