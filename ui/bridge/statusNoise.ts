// Engine status lines that are bookkeeping, not progress, and are never shown.
const PATTERNS: RegExp[] = [
  /^config updated(:|\s+for\s+key)/i,
  /^(engine initialized|halvon engine ready|invalid model selection|model config is locked in this build|all permissions reset to defaults|saas cua is disabled by feature flag|python runtime ready|new conversation started)$/i,
  /^model switched to\b/i,
  /^permission mode:/i,
  /^auto-safe mode:/i,
  /^planning mode\s+(on|off)\b/i,
  /^cua\s+(mode|profile|provider)\s*:/i,
  /^cua provider is locked/i,
  /^saas cua\s+(mode|task model|display)\s*:/i,
  /^saas cua feature:/i,
  /^search engine:/i,
  /^file logging:/i,
  /^session deleted:/i,
];
export function isStatusNoise(text: string): boolean {
  const t = text.trim();
  return PATTERNS.some((re) => re.test(t));
}
