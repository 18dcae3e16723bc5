// Checks on values that come from the engine or the model before they become commands.

const EXTERNAL_SCHEMES = new Set(["http:", "https:", "mailto:"]);

/** Only http, https and mailto links leave the page, and only through the shell's opener. */
export function safeExternalUrl(raw: unknown): string | null {
  if (typeof raw !== "string") return null;
  const text = raw.trim();
  if (!text || /[\u0000-\u001f\u007f]/.test(text)) return null;
  try {
    const url = new URL(text);
    if (!EXTERNAL_SCHEMES.has(url.protocol)) return null;
    if (url.protocol !== "mailto:" && !url.hostname) return null;
    if (url.username || url.password) return null;
    return url.href;
  } catch {
    return null;
  }
}

/** A process id named by the engine: a whole number above 1 (never 0, -1 or a process group). */
export function safePid(raw: unknown): number | null {
  return typeof raw === "number" && Number.isInteger(raw) && raw > 1 && raw <= 4194304 ? raw : null;
}

/** A file path named by the engine or the model: absolute (or home-relative), no control characters. */
export function safeLocalPath(raw: unknown): string | null {
  if (typeof raw !== "string") return null;
  const p = raw.trim();
  if (!p || p.length > 4096 || /[\u0000-\u001f\u007f]/.test(p)) return null;
  if (!(p.startsWith("/") || p.startsWith("~/"))) return null;
  if (/^[a-z][a-z0-9+.-]*:/i.test(p)) return null;
  return p;
}
