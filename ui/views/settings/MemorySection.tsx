// "Personality Memory": the personality text, candidate and saved memories, and the daily
// rollup proposals.
import { X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../transport/invoke";
import { useTranslate } from "../../stores/texts";
import { SOUL_MAX } from "./engineKeys";
import { PERSONALITY_PRESETS } from "../onboarding/catalog";
import { useUIStore } from "../../stores/ui";
import { readAnswered, useEngineAnswers, useFeedback } from "./engineEvents";
import { Feedback } from "./parts";
import { RollupProposalsPanel } from "./RollupProposalsPanel";
import type { SettingsFormApi } from "./useSettingsForm";
import { text } from "../../platform/json";
import type { MemoryEntry } from "../../transport/generated/records";

export const DISTILL_TIMEOUT_MS = 12000;

/** A kept memory or a proposed one, as the list shows it (a proposal's slug is its name). */
export type MemoryItem = Pick<MemoryEntry, "slug" | "name" | "body" | "description" | "type">;

export function toMemory(v: unknown): MemoryItem | null {
  if (!v || typeof v !== "object") return null;
  const m = v as Record<string, unknown>;
  const name = text(m.name);
  const slug = text(m.slug) || name;
  if (!slug) return null;
  return { slug, name, body: text(m.body), description: text(m.description), type: text(m.type) || text(m.kind) };
}

/** Case-insensitive match against name, body, description and type. */
export function filterMemories(list: MemoryItem[], query: string): MemoryItem[] {
  const q = query.trim().toLowerCase();
  if (!q) return list;
  return list.filter((m) => [m.name, m.body, m.description, m.type].some((f) => f.toLowerCase().includes(q)));
}

export const PREVIEW_DELAY_MS = 2000;

/** Where a preview of `width` sits beside an item: below it, kept 12 px inside the window. */
export function previewPlacement(rect: { left: number; bottom: number }, win: { width: number; height: number }) {
  const width = Math.min(512, Math.max(280, win.width - 24));
  const left = Math.min(Math.max(12, rect.left), Math.max(12, win.width - width - 12));
  const top = Math.min(rect.bottom + 6, Math.max(12, win.height - 12 - 160));
  return { left, top, width };
}

/** The body of a saved memory in a floating box: after a 2 s hover, or at once on focus. */
function usePreview() {
  const [preview, setPreview] = useState<{
    slug: string;
    body: string;
    left: number;
    top: number;
    width: number;
  } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancel = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => {
    const hide = () => {
      cancel();
      setPreview(null);
    };
    window.addEventListener("scroll", hide, true);
    return () => {
      window.removeEventListener("scroll", hide, true);
      cancel();
    };
  }, []);
  const showFor = (m: MemoryItem, el: HTMLElement) => {
    const place = previewPlacement(el.getBoundingClientRect(), {
      width: window.innerWidth,
      height: window.innerHeight,
    });
    setPreview({ slug: m.slug, body: m.body, ...place });
  };
  const handlers = (m: MemoryItem) => ({
    onMouseEnter: (e: { currentTarget: HTMLElement }) => {
      cancel();
      const el = e.currentTarget;
      timer.current = setTimeout(() => showFor(m, el), PREVIEW_DELAY_MS);
    },
    onMouseLeave: () => {
      cancel();
      setPreview(null);
    },
    onFocus: (e: { currentTarget: HTMLElement }) => showFor(m, e.currentTarget),
    onBlur: () => setPreview(null),
  });
  return { preview, handlers, close: (slug: string) => setPreview((p) => (p?.slug === slug ? null : p)) };
}

export function MemorySection({ api }: { api: SettingsFormApi }) {
  const t = useTranslate();
  const language = useUIStore((s) => s.language);
  const { form, update } = api;
  const [memories, setMemories] = useState<MemoryItem[]>([]);
  const [candidates, setCandidates] = useState<MemoryItem[]>([]);
  const [query, setQuery] = useState("");
  const [distilling, setDistilling] = useState(false);
  const [feedback, show] = useFeedback();
  // Distilling says how it went beside its own button, where the user is looking.
  const [distillNote, showDistill] = useFeedback(8000);
  const distillTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const relist = () => void invokeCommand("memory_list", {}).catch(() => undefined);
  const { preview, handlers, close } = usePreview();

  useEffect(() => {
    relist();
    void invokeCommand("soul_read", {}).catch(() => undefined);
    return () => void (distillTimer.current && clearTimeout(distillTimer.current));
  }, []);

  const endDistill = () => {
    if (distillTimer.current) clearTimeout(distillTimer.current);
    distillTimer.current = null;
    setDistilling(false);
  };
  useEngineAnswers({
    memoryList: (p) => {
      setMemories((Array.isArray(p.memories) ? p.memories : []).map(toMemory).filter((m): m is MemoryItem => !!m));
      readAnswered("memoryList");
    },
    memoryWriteResult: relist,
    memoryDeleteResult: relist,
    soul: (p) => {
      const soul = text(p.soul).trim();
      if (soul) update({ soul });
      readAnswered("soul");
    },
    memoryDistillResult: (p) => {
      endDistill();
      relist();
      if (p.ok === true && Array.isArray(p.proposals)) {
        const list = p.proposals.map(toMemory).filter((m): m is MemoryItem => !!m);
        setCandidates(list);
        showDistill(
          list.length ? t("settings.memory.distillFound", { count: list.length }) : t("settings.memory.distillEmpty"),
        );
      } else if (p.ok !== true) showDistill(text(p.error) || t("settings.memory.distillFailed"), true);
    },
  });

  const distill = async () => {
    setDistilling(true);
    showDistill(null);
    distillTimer.current = setTimeout(() => {
      setDistilling(false);
      showDistill(t("settings.memory.distillTimeout"), true);
    }, DISTILL_TIMEOUT_MS);
    try {
      await invokeCommand("run_distill", {});
    } catch (error) {
      endDistill();
      showDistill(error instanceof Error ? error.message : String(error), true);
    }
  };
  const keep = (c: MemoryItem) => {
    setCandidates((list) => list.filter((x) => x !== c));
    void invokeCommand("memory_write", {
      name: c.name,
      body: c.body,
      kind: c.type || "note",
      description: c.name,
    }).catch((e) => show(e instanceof Error ? e.message : String(e), true));
  };
  const shown = filterMemories(memories, query);
  return (
    <>
      <h2>{t("settings.section.memory")}</h2>
      <p className="settings-row-desc">{t("settings.memory.desc")}</p>
      <div className="settings-counters">
        <span data-testid="settings-memory-saved-count">
          {t("settings.memory.saved")} <strong>{memories.length}</strong>
        </span>
        <span>
          {t("settings.memory.candidates")} <strong>{candidates.length}</strong>
        </span>
      </div>
      <label className="settings-field">
        <span className="settings-row-label">{t("settings.memory.soul")}</span>
        <span className="settings-row-desc">{t("settings.memory.soulHint")}</span>
        <textarea
          rows={5}
          maxLength={SOUL_MAX}
          className="settings-input"
          data-testid="settings-soul"
          placeholder={PERSONALITY_PRESETS[language][0]}
          value={form.soul}
          onChange={(e) => update({ soul: e.target.value })}
        />
        <span className="settings-row-desc">
          {form.soul.length}/{SOUL_MAX}
        </span>
      </label>
      <Feedback text={feedback?.text ?? null} error={feedback?.error} />
      <h3>{t("settings.memory.candidateTitle")}</h3>
      {candidates.length === 0 ? (
        <p className="muted">{t("settings.memory.noCandidates")}</p>
      ) : (
        candidates.map((c, i) => (
          <div key={c.slug + i} className="settings-memory">
            <div className="grow">
              <strong>{c.name}</strong>
              <div className="settings-clamp">{c.body}</div>
            </div>
            <button
              type="button"
              className="secondary-button small"
              title={t("settings.memory.keepTitle")}
              onClick={() => keep(c)}
            >
              {t("settings.memory.keep")}
            </button>
            <button
              type="button"
              className="secondary-button small"
              title={t("settings.memory.discardTitle")}
              onClick={() => setCandidates((list) => list.filter((x) => x !== c))}
            >
              {t("settings.memory.discard")}
            </button>
          </div>
        ))
      )}
      <div className="settings-memory-head">
        <h3>{t("settings.memory.savedTitle")}</h3>
        <span className="muted">{t("settings.memory.count", { shown: shown.length, total: memories.length })}</span>
        <input
          className="settings-input grow"
          placeholder={t("settings.memory.search")}
          value={query}
          data-testid="settings-memory-search"
          onChange={(e) => setQuery(e.target.value)}
        />
        <button
          type="button"
          className="secondary-button"
          disabled={distilling}
          data-testid="settings-distill"
          onClick={() => void distill()}
        >
          {t(distilling ? "settings.memory.distilling" : "settings.memory.distill")}
        </button>
      </div>
      <div data-testid="settings-distill-feedback">
        <Feedback text={distillNote?.text ?? null} error={distillNote?.error} />
      </div>
      {memories.length === 0 ? (
        <p className="muted">{t("settings.memory.none")}</p>
      ) : shown.length === 0 ? (
        <p className="muted">{t("settings.memory.noMatch")}</p>
      ) : (
        shown.map((m) => (
          <div key={m.slug} className="settings-memory" tabIndex={0} data-testid="settings-memory" {...handlers(m)}>
            <div className="grow">
              <strong>{m.name}</strong> {m.type && <span className="settings-badge">{m.type}</span>}
              <div className="settings-clamp">{m.body}</div>
            </div>
            <button
              type="button"
              className="icon-button"
              title={t("settings.memory.forget")}
              aria-label={t("settings.memory.forgetName", { name: m.name })}
              onClick={() => {
                close(m.slug);
                void invokeCommand("memory_delete", { slug: m.slug }).catch(() => undefined);
              }}
            >
              <X size={14} />
            </button>
          </div>
        ))
      )}
      {preview && (
        <div
          className="settings-preview"
          role="tooltip"
          style={{ left: preview.left, top: preview.top, width: preview.width }}
          data-testid="settings-memory-preview"
        >
          {preview.body}
        </div>
      )}
      <RollupProposalsPanel />
    </>
  );
}
