import type { Handler } from "../handlers/common";
import { listSkills } from "./skills";

const listSkillsHandler: Handler = (engine) => {
  const skills = listSkills(engine.appHome, engine.defaultWorkDir).map((s) => ({
    name: s.name,
    description: s.description,
    source: s.source,
    path: s.path,
  }));
  engine.emitter.emit("skillList", { skills });
};

export const SKILL_HANDLERS: Record<string, Handler> = { listSkills: listSkillsHandler };
