import * as path from "node:path";
import { writeJsonAtomic } from "../util/atomicFile";
import { loadInstallSecret, signText } from "../util/installSecret";
import { readJsonStore, type DamageReporter } from "../util/jsonStore";
import { errorText, obj } from "../util/params";
import { canonicalConfig, configHash, type McpServerConfig } from "./mcpConfig";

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
// That many marks take some 670 kB as written; a bigger file is not read at all.
const MAX_FILE_BYTES = 1024 * 1024;

function parseMarks(raw: unknown): string[] {
  const o = obj(raw);
  if (!o || !Array.isArray(o.approved)) throw new Error('expected an object with an "approved" list');
  return o.approved.filter((m): m is string => typeof m === "string" && MARK.test(m)).slice(0, MAX_MARKS);
}

export type ApprovalScope = "once" | "always";

/** The user's answers about what servers may run: "once" for this run of the engine, "always" for good. */
export class McpApprovals {
  readonly file: string;
  private key: Buffer | null = null;
  private readonly marks = new Set<string>();
  private readonly thisRun = new Set<string>();
  private readonly onDamaged: DamageReporter;

  constructor(
    private readonly appHome: string,
    private readonly warn: (event: string, message: string) => void,
  ) {
    this.file = path.join(appHome, APPROVALS_FILE);
    this.onDamaged = (file, keptAs, err) =>
      warn(
        "engine.mcp.approvals_damaged",
        `${file} could not be read and was set aside as ${keptAs}; approved servers ask again: ${errorText(err)}`,
      );
  }

  /** Reads the kept approvals; when they cannot be read, every server asks (and says why in the log). */
  load(): void {
    this.marks.clear();
    try {
      const { key, replaced } = loadInstallSecret(this.appHome);
      this.key = key;
      if (replaced)
        this.warn(
          "engine.mcp.approvals_reset",
          "The installation secret could not be trusted and was made anew; approved MCP servers ask again",
        );
      for (const m of readJsonStore(this.file, parseMarks, this.onDamaged, MAX_FILE_BYTES) ?? []) this.marks.add(m);
    } catch (err) {
      this.warn("engine.mcp.approvals_unreadable", `MCP approvals cannot be read: ${errorText(err)}`);
    }
  }

  isApproved(cfg: McpServerConfig): boolean {
    return this.has(cfg) || this.thisRun.has(configHash(cfg));
  }

  /** Keeps an answer; an "always" that cannot be kept for good holds for this run and is reported. */
  approve(cfg: McpServerConfig, scope: ApprovalScope): void {
    if (scope === "always") {
      try {
        this.add(cfg);
        return;
      } catch (err) {
        this.warn(
          "engine.mcp.approval_not_saved",
          `The approval could not be saved and holds until the engine stops: ${errorText(err)}`,
        );
      }
    }
    this.thisRun.add(configHash(cfg));
  }

  private mark(cfg: McpServerConfig): string | null {
    return this.key ? signText(this.key, PURPOSE, canonicalConfig(cfg)) : null;
  }

  /** Approved for good by this installation. */
  has(cfg: McpServerConfig): boolean {
    const m = this.mark(cfg);
    return m !== null && this.marks.has(m);
  }

  private add(cfg: McpServerConfig): void {
    if (!this.key) this.key = loadInstallSecret(this.appHome).key;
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
