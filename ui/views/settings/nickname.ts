// The nickname on the identity service's profile: one save at a time, a "system busy" answer
// retried once.
import { appLogger } from "../../platform/logger";
import { useAuthStore } from "../../stores/auth";
import { authorizedCloudRequest } from "../../stores/authorizedRequest";
import { asObject, trimmedText as text } from "../../platform/json";

const log = appLogger.child({ component: "settings" });
export const BUSY_RETRY_MS = 260;

let saving = false;

/** The identity answer's own failure form: `success` false or a non-zero numeric code. */
function checkAnswer(data: unknown): Record<string, unknown> {
  const d = asObject(data);
  if (d.success === false || (typeof d.code === "number" && d.code !== 0))
    throw new Error(text(d.message) || "Request failed");
  return d;
}

async function putNickname(nickname: string): Promise<Record<string, unknown>> {
  return checkAnswer(
    await authorizedCloudRequest("/api/gatewyn/auth/me", { method: "PUT", body: JSON.stringify({ nickname }) }),
  );
}

/** Answers true when saved; false when nothing was sent or the save failed (the caller restores). */
export async function saveNickname(value: string, wait = (ms: number) => new Promise((r) => setTimeout(r, ms))) {
  if (saving) return false;
  saving = true;
  try {
    let answer: Record<string, unknown>;
    try {
      answer = await putNickname(value);
    } catch (error) {
      if (!/system busy/i.test(error instanceof Error ? error.message : String(error))) throw error;
      await wait(BUSY_RETRY_MS);
      answer = await putNickname(value);
    }
    const user = useAuthStore.getState().user;
    if (user) {
      const next = { ...user, nickname: text(answer.nickname) || value, raw: { ...user.raw, ...answer } };
      const email = text(answer.email);
      const username = text(answer.username);
      const avatar = text(answer.avatar);
      if (email) next.email = email;
      if (username) next.username = username;
      if (avatar) next.avatar = avatar;
      useAuthStore.setState({ user: next });
    }
    return true;
  } catch (error) {
    log.warn("settings.profile.nickname_update_failed", "Nickname update failed", {
      data: { error: error instanceof Error ? error.message : String(error) },
    });
    return false;
  } finally {
    saving = false;
  }
}
