import type { HandlerContext } from "../handlers/context";
import { optionalSessionId, requireSessionId, type AreaHandlers, type Handler } from "../handlers/common";
import { num, str, type Unchecked } from "../util/params";
import { RequestError } from "../util/requestError";

/** What this area's handlers use of the engine. */
type BackgroundContext = Pick<HandlerContext, "emitter" | "background">;

function pidOf(params: Unchecked<{ pid: number | null }>): number | null {
  const pid = num(params, "pid");
  return pid !== null && Number.isInteger(pid) && pid > 1 ? pid : null;
}

const stopBackgroundTask: Handler<"stopBackgroundTask", BackgroundContext> = (engine, params) => {
  const taskId = str(params, "taskId");
  const sessionId = optionalSessionId(params);
  // Only tasks this engine started can be stopped here: a pid alone never reaches an
  // arbitrary process (the page asks the user and uses its own stop for that).
  const task = engine.background.find(taskId, pidOf(params));
  if (!task || (sessionId && task.sessionId !== sessionId))
    throw new RequestError("not_found", `No background task ${String(taskId)} of this engine`, { taskId });
  engine.background.stop(task);
};

const removeBackgroundTask: Handler<"removeBackgroundTask", BackgroundContext> = (engine, params) => {
  const sessionId = requireSessionId(params);
  const task = engine.background.find(str(params, "taskId"), pidOf(params));
  if (!task || task.sessionId !== sessionId) return;
  engine.background.remove(task);
  engine.emitter.emit("backgroundTaskSnapshot", { sessionId, tasks: engine.background.ofSession(sessionId) });
};

export const BACKGROUND_HANDLERS = {
  stopBackgroundTask,
  removeBackgroundTask,
} satisfies AreaHandlers<BackgroundContext>;
