// Texts of each feature area live in a file of their own under areas/ ({ en, zh } with the same
// keys), so that areas can grow without touching one another. Register each area here.
import * as agent from "./areas/agent";
import * as cua from "./areas/cua";
import * as suggestions from "./areas/suggestions";
import * as attachments from "./areas/attachments";
import * as auth from "./areas/auth";
import * as conversation from "./areas/conversation";
import * as update from "./areas/update";

export type AreaTexts = { en: Record<string, string>; zh: Record<string, string> };

export const areas: Record<string, AreaTexts> = {
  agent,
  suggestions,
  cua,
  attachments,
  auth,
  conversation,
  update,
};
