import * as fs from "node:fs";
import * as path from "node:path";

const IGNORED = new Set(["node_modules", "__pycache__", "target", "dist", "build", ".venv", "venv", ".git"]);
const MAX_FILE_BYTES = 5 * 1024 * 1024;

export interface ScannedFile {
  rel: string;
  size: number;
  mtimeMs: number;
}

export interface WorkspaceScan {
  root: string;
  topLevel: string[];
  files: ScannedFile[];
  truncated: boolean;
}

/** A quick look at a folder: its top level and its newest files, bounded in depth, count and time. */
export function scanWorkspace(root: string, { maxDepth = 4, maxEntries = 2000, maxMs = 1500 } = {}): WorkspaceScan {
  const started = Date.now();
  const files: ScannedFile[] = [];
  let seen = 0;
  let truncated = false;
  const topLevel: string[] = [];
  const walk = (dir: string, depth: number) => {
    let entries: fs.Dirent[];
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      if (++seen > maxEntries || Date.now() - started > maxMs) {
        truncated = true;
        return;
      }
      if (e.name.startsWith(".") || IGNORED.has(e.name)) continue;
      const full = path.join(dir, e.name);
      if (depth === 0) topLevel.push(e.isDirectory() ? `${e.name}/` : e.name);
      if (e.isDirectory()) {
        if (depth + 1 < maxDepth) walk(full, depth + 1);
      } else if (e.isFile()) {
        try {
          const st = fs.statSync(full);
          if (st.size <= MAX_FILE_BYTES)
            files.push({ rel: path.relative(root, full), size: st.size, mtimeMs: st.mtimeMs });
        } catch {
          // vanished while we looked
        }
      }
    }
  };
  walk(root, 0);
  files.sort((a, b) => b.mtimeMs - a.mtimeMs);
  return { root, topLevel: topLevel.sort(), files, truncated };
}

export function scanText(scan: WorkspaceScan, maxFiles = 60): string {
  const day = (t: number) => new Date(t).toISOString().slice(0, 10);
  return [
    `Folder: ${scan.root}`,
    `Top level: ${scan.topLevel.slice(0, 80).join(", ") || "(empty)"}`,
    `Newest files (${Math.min(maxFiles, scan.files.length)} of ${scan.files.length}${scan.truncated ? "+" : ""}):`,
    ...scan.files.slice(0, maxFiles).map((f) => `- ${f.rel} (${f.size} bytes, ${day(f.mtimeMs)})`),
  ].join("\n");
}
