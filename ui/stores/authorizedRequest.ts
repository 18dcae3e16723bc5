import { objectOrNull } from "../platform/json";
import { requestJson } from "../platform/fetch";
import { AuthRequestError, failureDetail } from "../transport/identityClient";
import { getAuthSidecarSnapshot } from "./auth";

/** A request to the identity service with the signed-in user's token. */
export async function authorizedCloudRequest(path: string, init: RequestInit = {}): Promise<unknown> {
  const snap = getAuthSidecarSnapshot();
  if (snap.phase !== "authenticated" || !snap.token) throw new Error("Not authenticated");
  const url = new URL(path, snap.authApiBase.replace(/\/*$/, "/")).href;
  const headers = {
    Accept: "application/json",
    "Content-Type": "application/json",
    Authorization: "Bearer " + snap.token,
    ...((init.headers as Record<string, string>) ?? {}),
  };
  const { status, ok, body } = await requestJson(url, { ...init, headers });
  if (!ok) throw new AuthRequestError(failureDetail(body, status), status);
  const b = objectOrNull(body);
  return b?.data ?? body ?? {};
}
