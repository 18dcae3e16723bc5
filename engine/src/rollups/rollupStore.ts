import * as path from "node:path";
import { writeFileAtomic } from "../util/atomicFile";
import { LISTED_STORE_MAX_BYTES, readJsonStore, type DamageReporter } from "../util/jsonStore";

import type { RollupProposal } from "../protocol/generated/records";

export type ProposalStatus = RollupProposal["status"];

export type { RollupProposal };

interface RollupState {
  lastRunDate: string;
  proposals: RollupProposal[];
}

// Decided proposals are kept a while so a day is not proposed twice, then dropped.
const KEEP_DECIDED = 200;

/** The daily rollups' proposals, in one file under the app home, replaced whole on each change. */
export class RollupStore {
  private readonly file: string;
  private state: RollupState | null = null;

  constructor(
    appHome: string,
    private readonly onDamaged: DamageReporter,
  ) {
    this.file = path.join(appHome, "rollups", "proposals.json");
  }

  private load(): RollupState {
    if (this.state) return this.state;
    const state: RollupState = readJsonStore(
      this.file,
      (value) => {
        const raw = value as Partial<RollupState> | null;
        if (!raw || !Array.isArray(raw.proposals)) throw new Error("the file holds no list of proposals");
        return {
          lastRunDate: typeof raw.lastRunDate === "string" ? raw.lastRunDate : "",
          proposals: raw.proposals.filter((p) => p && typeof p.id === "string" && typeof p.name === "string"),
        };
      },
      this.onDamaged,
      LISTED_STORE_MAX_BYTES,
    ) ?? { lastRunDate: "", proposals: [] };
    this.state = state;
    return state;
  }

  private save(): void {
    const s = this.load();
    const pending = s.proposals.filter((p) => p.status === "pending");
    const decided = s.proposals.filter((p) => p.status !== "pending").slice(-KEEP_DECIDED);
    s.proposals = [...decided, ...pending].sort((a, b) => a.createdAt - b.createdAt);
    writeFileAtomic(this.file, JSON.stringify(s, null, 1));
  }

  lastRunDate(): string {
    return this.load().lastRunDate;
  }

  pending(): RollupProposal[] {
    return this.load().proposals.filter((p) => p.status === "pending");
  }

  get(id: string): RollupProposal | null {
    return this.load().proposals.find((p) => p.id === id) ?? null;
  }

  hasRun(date: string): boolean {
    return this.load().proposals.some((p) => p.date === date) || this.load().lastRunDate === date;
  }

  /** Records a finished run of the given day with its proposals. */
  addRun(date: string, proposals: RollupProposal[]): void {
    const s = this.load();
    const before = { ...s, proposals: [...s.proposals] };
    s.proposals.push(...proposals);
    if (date > s.lastRunDate) s.lastRunDate = date;
    try {
      this.save();
    } catch (err) {
      this.state = before;
      throw err;
    }
  }

  decide(id: string, status: ProposalStatus, edits: { name?: string; body?: string } = {}): RollupProposal {
    const p = this.get(id);
    if (!p) throw new Error(`No rollup proposal has the id ${JSON.stringify(id)}`);
    if (p.status !== "pending") throw new Error(`The proposal was already ${p.status}`);
    const before = { ...p };
    p.status = status;
    if (edits.name !== undefined) p.name = edits.name;
    if (edits.body !== undefined) p.body = edits.body;
    try {
      this.save();
    } catch (err) {
      Object.assign(p, before);
      throw err;
    }
    return p;
  }
}
