// The identity service's file upload and feedback report, for the signed-in user.
import { getAuthSidecarSnapshot } from "../../stores/auth";
import { requestJson } from "../../platform/fetch";
import { isObject as isObj, trimmedText as str } from "../../platform/json";

/** A failed answer of the feedback requests, with its HTTP status when there was one. */
export class UserFeedbackRequestError extends Error {
  constructor(
    message: string,
    readonly status?: number,
  ) {
    super(message);
    this.name = "UserFeedbackRequestError";
  }
}

type Obj = Record<string, unknown>;

async function identityRequest(path: string, init: { body: BodyInit; json: boolean }): Promise<unknown> {
  const snap = getAuthSidecarSnapshot();
  if (snap.phase !== "authenticated" || !snap.token) throw new Error("Sign in required");
  const url = new URL(path, snap.authApiBase.replace(/\/*$/, "/")).href;
  const headers: Record<string, string> = { Accept: "application/json", Authorization: "Bearer " + snap.token };
  if (init.json) headers["Content-Type"] = "application/json";
  const res = await requestJson(url, { method: "POST", headers, body: init.body });
  const body = res.body;
  const b = isObj(body) ? body : {};
  if (!res.ok) throw new UserFeedbackRequestError(str(b.message) || "HTTP " + res.status, res.status);
  if (b.success === false || (typeof b.code === "number" && b.code !== 0))
    throw new UserFeedbackRequestError(str(b.message) || "Request failed", res.status);
  return isObj(b.data) ? b.data : body;
}

export async function uploadFeedbackBundle(file: File): Promise<{ fileId: string; url: string }> {
  const form = new FormData();
  form.append("file", file, file.name);
  form.append("is_public", "false");
  const answer = (await identityRequest("/api/files/upload/v2", { body: form, json: false })) as Obj;
  const fileId = str(answer?.file_id);
  const url = str(answer?.url);
  if (!fileId) throw new Error("Upload succeeded but file id is missing");
  if (!url) throw new Error("Upload succeeded but file URL is missing");
  return { fileId, url };
}

export function submitUserFeedback(description: string, fileIds: string[]): Promise<unknown> {
  return identityRequest("/api/gatewyn/auth/user_feedback_v2", {
    body: JSON.stringify({ description, attachment_file_ids: fileIds }),
    json: true,
  });
}
