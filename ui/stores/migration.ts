// One-time move of stored session data to schema version 2: the engine keeps the messages,
// the page keeps only metadata.
import { APP_ENV } from "../platform/buildSettings";
import { readJson, readStorage, writeStorage } from "../platform/storage";
import type { CommandArgs } from "../transport/commandTable";
import { invokeCommand } from "../transport/invoke";
import { engineMessageFilter } from "./messageConvert";
import { sessionsStorageKey } from "./session";
import { storageEnvSuffix, type Message } from "./messages";
import { MODES } from "./types";

const versionKey = () => "halvon_storage_schema_version" + storageEnvSuffix(APP_ENV);

export function needsStorageMigration(): boolean {
  const v = Number(readStorage(versionKey()));
  return !(Number.isFinite(v) && v >= 2);
}

async function restoreWithRetry(args: CommandArgs<"restore_session">): Promise<boolean> {
  for (let attempt = 0; attempt < 3; attempt++) {
    try {
      await invokeCommand("restore_session", args);
      return true;
    } catch {
      if (attempt < 2) await new Promise((r) => setTimeout(r, 400));
    }
  }
  return false;
}

export async function runStorageMigration(): Promise<void> {
  if (!needsStorageMigration()) return;
  const key = sessionsStorageKey();
  const stored = readJson<Record<string, unknown>>(key) ?? {};
  const sessions = (stored.sessions && typeof stored.sessions === "object" ? stored.sessions : {}) as Record<
    string,
    unknown
  >;
  const storedMessages = (stored.messages && typeof stored.messages === "object" ? stored.messages : {}) as Record<
    string,
    unknown
  >;
  let failed = 0;
  for (const mode of MODES) {
    const list = Array.isArray(sessions[mode]) ? (sessions[mode] as Record<string, unknown>[]) : [];
    for (const s of list) {
      const id = typeof s?.id === "string" ? s.id.trim() : "";
      if (!id) continue;
      const messages = Array.isArray(storedMessages[id]) ? (storedMessages[id] as Message[]) : [];
      const workDir = typeof s.workDir === "string" && s.workDir.trim() ? s.workDir.trim() : null;
      if (!(await restoreWithRetry({ mode, sessionId: id, messages: engineMessageFilter(messages), workDir })))
        failed++;
    }
  }
  if (failed) throw new Error("[StorageMigration] failed to migrate " + failed + " sessions");
  if (readStorage(key) !== null) {
    writeStorage(
      key,
      JSON.stringify({
        sessions: stored.sessions ?? {},
        activeSessionId: stored.activeSessionId ?? {},
        activeCuaSessionIdByProvider: stored.activeCuaSessionIdByProvider ?? {},
        migratedAt: Date.now(),
      }),
    );
  }
  if (!writeStorage(versionKey(), "2")) throw new Error("[StorageMigration] failed to persist schema version");
}
