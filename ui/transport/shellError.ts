// Failures of the window shell reach the page as an Error with the text to show or log as its
// message and, as `code`, one of a small closed set of names to branch on. Never branch on the
// message: its wording belongs to whoever wrote it.
import { SHELL_ERROR_CODES } from "./generated/errors";

// The list is declared once, in schema/errors.mjs, with the native codes.
export { SHELL_ERROR_CODES };

export type ShellErrorCode = (typeof SHELL_ERROR_CODES)[number];
export type ShellError = Error & { code: ShellErrorCode };

const KNOWN = new Set<string>(SHELL_ERROR_CODES);

/** The shell's code of an error, or nothing for an error that did not come from the shell. */
export function shellErrorCode(error: unknown): ShellErrorCode | undefined {
  if (!error || typeof error !== "object" || !("code" in error)) return undefined;
  const code = (error as { code: unknown }).code;
  return typeof code === "string" && KNOWN.has(code) ? (code as ShellErrorCode) : undefined;
}

/** An error as the shell's bridge builds it (for stand-in shells). */
export function shellError(code: ShellErrorCode, message: string): ShellError {
  return Object.assign(new Error(message), { code });
}
