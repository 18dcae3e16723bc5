import { wellFormedJson } from "../util/jsonSafety";
import { normalizeChanges, normalizeMessages, type SkipReport } from "./normalize";
import { asMode, type Session } from "./types";

// A session on disk is a journal: one JSON object per line, each line a whole record, applied
// in order. Loading replays the lines; a save appends only the records that changed since the
// last one. The record kinds (the "t" key always comes first, then the index, so a reader can
// sort lines without parsing them):
//   {"t":"s","at":<ms>,"s":{id, mode, title, workDir, createdAt, planningMode}}  the session's own fields
//   {"t":"m","i":<n>,"at":<ms>,"m":<message>}   message n is this (added or replaced)
//   {"t":"x","n":<n>,"at":<ms>}                 only the first n messages remain
//   {"t":"c","i":<n>,"at":<ms>,"c":<change>}    file change record n is this
//   {"t":"y","n":<n>,"at":<ms>}                 only the first n change records remain
// A kill while a line is written leaves a last line without its newline: it is not a record.

export const JOURNAL_SUFFIX = ".jsonl";

/** A value as the journal stores it: JSON with lone surrogates replaced. */
export function storedJson(value: unknown): string {
  return wellFormedJson(JSON.stringify(value));
}

/** The session's own fields (all but its messages, changes and times) as stored. */
export function metaJson(session: Session): string {
  return storedJson({
    id: session.id,
    mode: session.mode,
    title: session.title,
    workDir: session.workDir,
    createdAt: session.createdAt,
    planningMode: session.planningMode,
  });
}

export function metaLine(meta: string, at: number): string {
  return `{"t":"s","at":${at},"s":${meta}}\n`;
}

export function messageLine(i: number, message: string, at: number): string {
  return `{"t":"m","i":${i},"at":${at},"m":${message}}\n`;
}

export function changeLine(i: number, change: string, at: number): string {
  return `{"t":"c","i":${i},"at":${at},"c":${change}}\n`;
}

export function cutLine(kind: "x" | "y", n: number, at: number): string {
  return `{"t":"${kind}","n":${n},"at":${at}}\n`;
}

const KEY = /^\{"t":"([smxcy])"(?:,"[in]":(\d+))?/;

/** The record kind and index of a line, read from its first bytes only. */
export function lineKey(line: string): { kind: string; index: number } | null {
  const k = KEY.exec(line);
  return k ? { kind: k[1], index: k[2] === undefined ? -1 : Number(k[2]) } : null;
}

export interface Replayed {
  session: Session;
  report: SkipReport;
  /** Bytes up to the end of the last whole line: what a later append must follow. */
  wholeBytes: number;
  /** How many records were read (damaged lines not counted). */
  records: number;
  /** Whether the records map one to one onto the loaded session (no gaps, nothing dropped). */
  aligned: boolean;
  /** The byte length of each message's and change's line, by index. */
  messageBytes: number[];
  changeBytes: number[];
}

const isIndex = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0 && v < 1e8;

/** Rebuilds a session from its journal text; damaged lines are skipped and counted. */
export function replay(id: string, buf: Buffer): Replayed {
  const end = buf.lastIndexOf(0x0a) + 1;
  const text = buf.subarray(0, end).toString("utf8");
  const messages = new Map<number, { m: unknown; bytes: number }>();
  const changes = new Map<number, { c: unknown; bytes: number }>();
  let fields: Record<string, unknown> = {};
  let updatedAt = 0;
  const report: SkipReport = { messages: 0, changes: 0 };
  let damaged = 0;
  let records = 0;
  let start = 0;
  while (start < text.length) {
    let nl = text.indexOf("\n", start);
    if (nl < 0) nl = text.length;
    const line = text.slice(start, nl);
    start = nl + 1;
    if (line.trim() === "") continue;
    let rec: Record<string, unknown> | null = null;
    try {
      const parsed: unknown = JSON.parse(line);
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) rec = parsed as Record<string, unknown>;
    } catch {
      rec = null;
    }
    const at = rec && typeof rec.at === "number" && Number.isFinite(rec.at) ? rec.at : 0;
    const bytes = Buffer.byteLength(line, "utf8") + 1;
    if (rec?.t === "s" && rec.s && typeof rec.s === "object" && !Array.isArray(rec.s)) {
      fields = rec.s as Record<string, unknown>;
    } else if (rec?.t === "m" && isIndex(rec.i)) {
      messages.set(rec.i, { m: rec.m, bytes });
    } else if (rec?.t === "c" && isIndex(rec.i)) {
      changes.set(rec.i, { c: rec.c, bytes });
    } else if ((rec?.t === "x" || rec?.t === "y") && isIndex(rec.n)) {
      const target = rec.t === "x" ? messages : changes;
      for (const k of [...target.keys()]) if (k >= (rec.n as number)) target.delete(k);
    } else {
      // What a damaged line held is known only from its first bytes, if at all.
      damaged++;
      if (lineKey(line)?.kind === "c") report.changes++;
      else report.messages++;
      continue;
    }
    records++;
    if (at > updatedAt) updatedAt = at;
  }
  const orderedMessages = [...messages.entries()].sort((a, b) => a[0] - b[0]);
  const orderedChanges = [...changes.entries()].sort((a, b) => a[0] - b[0]);
  const now = Date.now();
  const rawMessages = orderedMessages.map(([, v]) => v.m);
  const rawChanges = orderedChanges.map(([, v]) => v.c);
  const session: Session = {
    version: 1,
    id,
    mode: asMode(fields.mode),
    title: typeof fields.title === "string" ? fields.title : "",
    workDir: typeof fields.workDir === "string" ? fields.workDir : null,
    createdAt: typeof fields.createdAt === "number" ? fields.createdAt : updatedAt || now,
    updatedAt: updatedAt || now,
    planningMode: fields.planningMode === true,
    messages: normalizeMessages(rawMessages, report),
    changes: normalizeChanges(rawChanges, report),
  };
  const gapless = (entries: [number, unknown][]) => entries.every(([k], i) => k === i);
  const aligned =
    damaged === 0 &&
    gapless(orderedMessages) &&
    gapless(orderedChanges) &&
    session.messages.length === rawMessages.length &&
    session.changes.length === rawChanges.length;
  return {
    session,
    report,
    wholeBytes: end,
    records,
    aligned,
    messageBytes: orderedMessages.map(([, v]) => v.bytes),
    changeBytes: orderedChanges.map(([, v]) => v.bytes),
  };
}
