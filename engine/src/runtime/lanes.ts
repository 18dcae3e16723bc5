import * as fs from "node:fs";
import * as path from "node:path";
import { createHash, randomBytes } from "node:crypto";
import { readJsonFile, writeJsonAtomic } from "../util/atomicFile";
import { obj } from "../util/params";

export type LaneName = "python" | "node";
export const LANES: readonly LaneName[] = ["node", "python"];

export function asLane(value: string): LaneName | null {
  return (LANES as readonly string[]).includes(value) ? (value as LaneName) : null;
}

export interface DepRecord {
  name: string;
  version: string;
}

/** What an environment folder holds, kept beside it as ".halvon-env.json". */
export interface EnvMeta {
  lane: LaneName;
  specs: string[];
  deps: DepRecord[];
  createdAt: number;
  lastUsedAt: number;
  sizeBytes: number;
}

export const META_FILE = ".halvon-env.json";
/** An environment's description is a few package names; anything larger is not one. */
const META_MAX_BYTES = 1024 * 1024;

/**
 * Dependency specs as the package tool will see them. Each must be one requirement (a name
 * with an optional version, or a local package file): anything starting with "-" would be
 * read as an option of pip or npm and is refused, as are blanks and line breaks.
 */
export function depSpecs(lane: LaneName, deps: unknown[]): string[] {
  const specs: string[] = [];
  for (const d of deps) {
    let spec: string;
    if (typeof d === "string") spec = d.trim();
    else {
      const o = obj(d);
      const name = typeof o?.name === "string" ? o.name.trim() : "";
      const version = typeof o?.version === "string" ? o.version.trim() : "";
      if (!name) throw new Error(`A dependency needs a name: ${JSON.stringify(d)}`);
      spec = version
        ? lane === "python"
          ? `${name}${/^[=<>!~]/.test(version) ? "" : "=="}${version}`
          : `${name}@${version}`
        : name;
    }
    if (!spec) continue;
    if (spec.startsWith("-") || /[\s\0]/.test(spec.replace(/ ;.*$/, "")))
      throw new Error(`Not a dependency: ${JSON.stringify(spec)}`);
    specs.push(spec);
  }
  return [...new Set(specs)].sort();
}

export function specsHash(specs: string[]): string {
  return createHash("sha256").update(specs.join("\n")).digest("hex").slice(0, 16);
}

/** The plain name of a requirement, as package tools compare them. */
export function specName(lane: LaneName, spec: string): string {
  if (lane === "python") {
    const file = path.basename(spec);
    if (/\.(whl|tar\.gz|zip)$/.test(file))
      return file
        .split("-")[0]
        .toLowerCase()
        .replace(/[-_.]+/g, "-");
    return spec
      .split(/[=<>!~\[;@ ]/)[0]
      .toLowerCase()
      .replace(/[-_.]+/g, "-");
  }
  const at = spec.lastIndexOf("@");
  return at > 0 ? spec.slice(0, at) : spec;
}

export function dirSize(dir: string): number {
  let total = 0;
  const walk = (d: string) => {
    let entries: fs.Dirent[];
    try {
      entries = fs.readdirSync(d, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile()) {
        try {
          total += fs.statSync(p).size;
        } catch {
          // gone meanwhile
        }
      }
    }
  };
  walk(dir);
  return total;
}

/** The runtime folders under the app home: one per lane, with its work folder and environments. */
export class RuntimeLayout {
  readonly root: string;
  constructor(appHome: string) {
    this.root = path.join(appHome, "runtime");
  }
  laneDir(lane: LaneName): string {
    return path.join(this.root, lane);
  }
  workDir(lane: LaneName): string {
    const dir = path.join(this.laneDir(lane), "work");
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    return dir;
  }
  envsDir(lane: LaneName): string {
    return path.join(this.laneDir(lane), "envs");
  }
  envDir(lane: LaneName, hash: string): string {
    return path.join(this.envsDir(lane), hash);
  }
  /** A fresh folder beside the environments, renamed into place once complete. */
  partialDir(lane: LaneName, hash: string): string {
    const dir = path.join(this.envsDir(lane), `.${hash}.partial-${randomBytes(4).toString("hex")}`);
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    return dir;
  }

  readMeta(dir: string): EnvMeta | null {
    try {
      const m = readJsonFile(path.join(dir, META_FILE), META_MAX_BYTES) as EnvMeta;
      return m && Array.isArray(m.specs) && typeof m.lastUsedAt === "number" ? m : null;
    } catch {
      return null;
    }
  }

  writeMeta(dir: string, meta: EnvMeta): void {
    writeJsonAtomic(path.join(dir, META_FILE), meta);
  }

  /** The complete environments of a lane, newest use first. */
  envs(lane: LaneName): { dir: string; hash: string; meta: EnvMeta }[] {
    let names: string[] = [];
    try {
      names = fs.readdirSync(this.envsDir(lane));
    } catch {
      return [];
    }
    return names
      .filter((n) => !n.startsWith("."))
      .flatMap((hash) => {
        const dir = this.envDir(lane, hash);
        const meta = this.readMeta(dir);
        return meta ? [{ dir, hash, meta }] : [];
      })
      .sort((a, b) => b.meta.lastUsedAt - a.meta.lastUsedAt);
  }

  touch(dir: string): void {
    const meta = this.readMeta(dir);
    if (!meta) return;
    meta.lastUsedAt = Date.now();
    try {
      this.writeMeta(dir, meta);
    } catch {
      // only the garbage collector's ordering suffers
    }
  }
}
