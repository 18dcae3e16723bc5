import * as path from "node:path";
import { writeJsonAtomic } from "../util/atomicFile";
import { loadInstallSecret, signText } from "../util/installSecret";
import { readJsonStore, type DamageReporter } from "../util/jsonStore";
import { obj } from "../util/params";
import { canonicalConfig, type McpServerConfig } from "./mcpConfig";

// "Approve always" answers, kept apart from mcp.json (which the user may edit and which other
// programs may write): each is a keyed digest of the approved configuration under this
// installation's secret, so only this program can make one. A mark copied from another
// installation, written by hand or left in mcp.json by an earlier version matches nothing, and
// its server waits for the user's answer again.

export const APPROVALS_FILE = path.join("engine", "mcp-approvals.json");
const PURPOSE = "mcp-approval-v1";
const MARK = /^[0-9a-f]{64}$/;
// Far more than anyone approves; a file beyond it is not this program's.
const MAX_MARKS = 10_000;

function parseMarks(raw: unknown): string[] {
  const o = obj(raw);
  if (!o || !Array.isArray(o.approved)) throw new Error('expected an object with an "approved" list');
  return o.approved.filter((m): m is string => typeof m === "string" && MARK.test(m)).slice(0, MAX_MARKS);
}

export class McpApprovals {
  readonly file: string;
  private key: Buffer | null = null;
  private readonly marks = new Set<string>();

  constructor(
    private readonly appHome: string,
    private readonly onDamaged: DamageReporter,
  ) {
    this.file = path.join(appHome, APPROVALS_FILE);
  }

  /**
   * Reads the kept approvals; true when the installation's secret had to be made anew over an
   * untrusted one (every earlier approval then counts for nothing).
   */
  load(): { secretReplaced: boolean } {
    this.marks.clear();
    const { key, replaced } = loadInstallSecret(this.appHome);
    this.key = key;
    for (const m of readJsonStore(this.file, parseMarks, this.onDamaged) ?? []) this.marks.add(m);
    return { secretReplaced: replaced };
  }

  private mark(cfg: McpServerConfig): string | null {
    return this.key ? signText(this.key, PURPOSE, canonicalConfig(cfg)) : null;
  }

  has(cfg: McpServerConfig): boolean {
    const m = this.mark(cfg);
    return m !== null && this.marks.has(m);
  }

  add(cfg: McpServerConfig): void {
    if (!this.key) this.load();
    const m = this.mark(cfg)!;
    if (this.marks.has(m)) return;
    this.marks.add(m);
    this.save();
  }

  delete(cfg: McpServerConfig): void {
    const m = this.mark(cfg);
    if (m === null || !this.marks.delete(m)) return;
    this.save();
  }

  private save(): void {
    writeJsonAtomic(this.file, { approved: [...this.marks] });
  }
}
