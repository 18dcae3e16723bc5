// Text lookup by key in the interface language, with "{name}" placeholders.
import { areas } from "./areas";
import { en as baseEn } from "./en";
import { zh as baseZh } from "./zh";

const en: Record<string, string> = Object.assign({}, baseEn, ...Object.values(areas).map((a) => a.en));
const zh: Record<string, string> = Object.assign({}, baseZh, ...Object.values(areas).map((a) => a.zh));

export const textDictionary: Record<string, Record<string, string>> = { zh, en };
export type TextVars = Record<string, string | number>;

export function lookupText(language: string, key: string, vars?: TextVars): string {
  const table = textDictionary[language];
  let text = table && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
  if (text === undefined) text = Object.prototype.hasOwnProperty.call(en, key) ? en[key] : key;
  if (!vars) return text;
  for (const [name, value] of Object.entries(vars)) {
    // split/join inserts the value literally ("$&" and friends stay as written)
    text = text.split("{" + name + "}").join(String(value));
  }
  return text;
}
