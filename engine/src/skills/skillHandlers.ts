import type { AreaHandlers, Handler, HandlerContext } from "../handlers/context";
import { listSkills } from "./skills";

/** What this area's handlers use of the engine. */
type SkillContext = Pick<HandlerContext, "emitter" | "appHome" | "defaultWorkDir">;

const listSkillsHandler: Handler<"listSkills", SkillContext> = (engine) => {
  const skills = listSkills(engine.appHome, engine.defaultWorkDir).map((s) => ({
    name: s.name,
    description: s.description,
    source: s.source,
    path: s.path,
  }));
  engine.emitter.emit("skillList", { skills });
};

export const SKILL_HANDLERS = { listSkills: listSkillsHandler } satisfies AreaHandlers<SkillContext>;
