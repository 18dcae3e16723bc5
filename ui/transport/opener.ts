// Opening links and files: always through the shell, after the checks.
import { appLogger } from "../platform/logger";
import { safeExternalUrl, safeLocalPath } from "./checks";
import { shellHelpers, shellInvoke } from "./shell";

const log = appLogger.child({ component: "open-with" });

export async function openExternalUrl(raw: unknown): Promise<boolean> {
  return (await openExternalUrlOrError(raw)) === null;
}

/** Opens a link like openExternalUrl; answers null once it opened, else why it did not. */
export async function openExternalUrlOrError(raw: unknown): Promise<string | null> {
  const url = safeExternalUrl(raw);
  if (!url) {
    log.warn("open_url.refused", "Refused to open a link with an unsupported address", {
      data: { url: String(raw).slice(0, 200) },
    });
    return "unsupported address";
  }
  const opener = shellHelpers()?.opener;
  try {
    if (opener?.openUrl) await opener.openUrl(url);
    else await shellInvoke("plugin:shell|open", { path: url });
    return null;
  } catch (error) {
    log.warn("open_url.failed", "Failed to open link", { data: { url, error: String(error) } });
    return error instanceof Error && error.message ? error.message : String(error);
  }
}

export async function openPathDefault(raw: unknown): Promise<void> {
  const path = safeLocalPath(raw);
  if (!path) throw new Error("Refused to open a path that is not a local absolute path");
  try {
    await shellInvoke("open_path", { path });
  } catch (error) {
    log.error("open_with.default_open_failed", "Failed to open path with default app", {
      data: { filePath: path, error: String(error) },
    });
    throw error;
  }
}
