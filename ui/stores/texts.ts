// Texts in the interface language the user picked; the table itself knows no store.
import { useCallback } from "react";
import { lookupText, type TextVars } from "../platform/i18n";
import { useUIStore } from "./ui";

export function translate(key: string, vars?: TextVars): string {
  return lookupText(useUIStore.getState().language, key, vars);
}

export function useTranslate(): (key: string, vars?: TextVars) => string {
  const language = useUIStore((s) => s.language);
  return useCallback((key: string, vars?: TextVars) => lookupText(language, key, vars), [language]);
}
