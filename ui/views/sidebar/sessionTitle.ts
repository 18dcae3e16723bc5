// A session still carrying the placeholder title it was created with shows that placeholder in
// the current interface language, whichever language it was created in.
import { textDictionary } from "../../platform/i18n";

const PLACEHOLDER_KEYS = ["sidebar.newChat", "sidebar.newSession", "sidebar.newCUA"];

export function placeholderKey(title: string): string | null {
  const v = title.trim();
  if (!v) return null;
  for (const key of PLACEHOLDER_KEYS)
    for (const table of Object.values(textDictionary)) if (table[key] === v) return key;
  return null;
}

export function displaySessionTitle(
  record: { title: string; manualTitle?: boolean },
  t: (key: string) => string,
): string {
  const key = record.manualTitle ? null : placeholderKey(record.title);
  return key ? t(key) : record.title;
}
