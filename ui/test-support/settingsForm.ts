// The form API a settings section takes, as the screen hands it over once the engine's settings
// are read, for tests that render one section alone.
import { readForm, type SettingsFormApi } from "../views/settings/useSettingsForm";

export const settingsFormApi = (configAnswer: Record<string, unknown> | null = null): SettingsFormApi => ({
  form: readForm(),
  update: () => undefined,
  configAnswer,
  logDir: null,
  appHome: null,
  armed: true,
});
