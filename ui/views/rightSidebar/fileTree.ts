// Listing and searching the work directory for the sidebar's file tree. The page may only read
// what the shell granted, so every listing grants its folder first.
import { invokeCommand } from "../../transport/invoke";

export interface TreeEntry {
  name: string;
  path: string;
  isDir: boolean;
}

export const SKIPPED = new Set([
  ".git",
  "node_modules",
  ".next",
  ".turbo",
  "dist",
  "build",
  "__pycache__",
  ".DS_Store",
  "target",
  ".venv",
  "venv",
  "halvon_attachments",
  "halvon_working",
]);
export const MAX_ENTRIES = 200;
export const MAX_RESULTS = 100;
export const SEARCH_DEPTH = 3;
export const MAX_LEVELS = 6;
export const RELOAD_DEPTH = 5;
export const DEBOUNCE_MS = 260;

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

/** Folders first, then names in locale order; hidden and bulky names left out; at most 200. */
export function shapeListing(folder: string, raw: unknown): TreeEntry[] {
  const list = Array.isArray(raw) ? raw : [];
  const out: TreeEntry[] = [];
  for (const r of list as { name?: unknown; isDirectory?: unknown }[]) {
    const name = typeof r?.name === "string" ? r.name : "";
    if (!name || name.startsWith(".") || SKIPPED.has(name)) continue;
    out.push({ name, path: `${folder.replace(/\/+$/, "")}/${name}`, isDir: r.isDirectory === true });
  }
  out.sort((a, b) => (a.isDir === b.isDir ? collator.compare(a.name, b.name) : a.isDir ? -1 : 1));
  return out.slice(0, MAX_ENTRIES);
}

export type ReadDir = (path: string) => Promise<unknown>;

export const readDirThroughShell: ReadDir = async (path) => {
  await invokeCommand("renderer_fs_allow_paths", { items: [{ path, recursive: true }] });
  return invokeCommand("renderer_fs_read_dir", { path });
};

export async function listFolder(folder: string, read: ReadDir = readDirThroughShell): Promise<TreeEntry[]> {
  return shapeListing(folder, await read(folder));
}

/**
 * Entries whose name contains the query (case ignored), in the folder and three levels below it,
 * breadth first, at most 100. Folders that cannot be read are passed over.
 */
export async function searchTree(
  root: string,
  query: string,
  read: ReadDir = readDirThroughShell,
): Promise<TreeEntry[]> {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  const found: TreeEntry[] = [];
  let level: string[] = [root];
  for (let depth = 0; depth <= SEARCH_DEPTH && level.length && found.length < MAX_RESULTS; depth++) {
    const next: string[] = [];
    for (const folder of level) {
      let entries: TreeEntry[];
      try {
        entries = await listFolder(folder, read);
      } catch {
        continue;
      }
      for (const e of entries) {
        if (e.name.toLowerCase().includes(q)) found.push(e);
        if (found.length >= MAX_RESULTS) return found;
        if (e.isDir) next.push(e.path);
      }
    }
    level = next;
  }
  return found;
}

/** The folder holding a path (for "reveal", which opens the folder). */
export function parentFolder(path: string): string {
  const i = path.replace(/\/+$/, "").lastIndexOf("/");
  return i > 0 ? path.slice(0, i) : "/";
}
