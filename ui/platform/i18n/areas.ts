// Texts of each feature area live in a file of their own under areas/ ({ en, zh } with the same
// keys), so that areas can grow without touching one another. Register each area here.
import * as agent from "./areas/agent";
import * as cua from "./areas/cua";
import * as cuaAction from "./areas/cuaAction";
import * as suggestions from "./areas/suggestions";
import * as attachments from "./areas/attachments";
import * as auth from "./areas/auth";
import * as connectors from "./areas/connectors";
import * as conversation from "./areas/conversation";
import * as credits from "./areas/credits";
import * as dialogs from "./areas/dialogs";
import * as inbox from "./areas/inbox";
import * as onboarding from "./areas/onboarding";
import * as settings from "./areas/settings";
import * as slash from "./areas/slash";
import * as files from "./areas/files";
import * as jobs from "./areas/jobs";
import * as worktree from "./areas/worktree";
import * as turnCard from "./areas/turnCard";
import * as templates from "./areas/templates";
import * as update from "./areas/update";

export type AreaTexts = { en: Record<string, string>; zh: Record<string, string> };

export const areas: Record<string, AreaTexts> = {
  agent,
  suggestions,
  cua,
  cuaAction,
  attachments,
  auth,
  connectors,
  conversation,
  credits,
  dialogs,
  inbox,
  onboarding,
  settings,
  slash,
  files,
  jobs,
  worktree,
  turnCard,
  templates,
  update,
};
