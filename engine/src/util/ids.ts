import { randomBytes, randomUUID } from "node:crypto";

export function newId(prefix: string): string {
  return `${prefix}_${Date.now().toString(36)}_${randomBytes(5).toString("hex")}`;
}

export function newInstanceId(): string {
  return randomUUID();
}

// Session ids name files on disk, so only a conservative alphabet is accepted; the
// front end's ids ("session_<base36>_<base36>") fit it.
const SESSION_ID = /^[A-Za-z0-9_-][A-Za-z0-9_.-]{0,127}$/;

export function isValidSessionId(id: unknown): id is string {
  return typeof id === "string" && SESSION_ID.test(id) && !id.includes("..");
}
