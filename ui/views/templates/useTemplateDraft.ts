// The template being edited: its starting copy, the edits, the summary texts a model writes for
// it, the reference files added to it, and the save.
import { useState } from "react";
import { allowRendererPaths } from "../../stores/attachmentFiles";
import { AUTH_IS_ENTERPRISE, useAuthStore } from "../../stores/auth";
import { useTranslate } from "../../stores/texts";
import { errorText } from "../../transport/invoke";
import {
  basicMeta,
  MAX_ATTACHMENTS,
  metaRequest,
  normalizeForSave,
  parseMetaReply,
  TemplateMetaGenerationError,
} from "./authoring";
import { useTimedToast } from "./editorHooks";
import { promptWithLabels } from "./fill";
import type { TemplateInput, TemplateRecord } from "./format";
import { saveTemplate } from "./library";
import { runHiddenModelCall } from "./start";
import { emptyTemplate, reloadTemplates, useTemplateStore } from "./store";
import { isPhoneLike } from "./team";
import { publishToTeam } from "./teamClient";
import { pickFiles } from "./use";

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
// The editor closes a moment after the saved notice shows, so that it is seen.
const CLOSE_AFTER_SAVE_MS = 250;

function signedInName(): string {
  const u = useAuthStore.getState().user;
  const names = [u?.nickname, u?.username, u?.email].filter((x): x is string => !!x && !!x.trim());
  return names.find((n) => !isPhoneLike(n) && !UUID_RE.test(n)) ?? names[0] ?? "";
}

function startingCopy(prefill: TemplateRecord | null): TemplateRecord {
  const base: TemplateRecord = prefill ? JSON.parse(JSON.stringify(prefill)) : emptyTemplate();
  base.sections ??= { input: "", process: "", output: "" };
  base.inputs ??= [];
  base.attachments ??= [];
  base.prompt = promptWithLabels(base.prompt ?? "", base.inputs);
  if (!base.author) base.author = signedInName();
  delete base.department;
  return base;
}

/** Generates the summary texts through a hidden model call. */
export async function generateTemplateMeta(a: {
  prompt: string;
  inputs: TemplateInput[];
  attachments: TemplateRecord["attachments"];
  signal?: AbortSignal;
}): Promise<{ description: string; process: string; output: string }> {
  try {
    if (!a.prompt.trim()) throw new TemplateMetaGenerationError("prompt is empty");
    const reply = await runHiddenModelCall(metaRequest(a), { signal: a.signal });
    return parseMetaReply(reply);
  } catch (e) {
    const err =
      e instanceof TemplateMetaGenerationError
        ? e
        : new TemplateMetaGenerationError((e as Error)?.message || "unknown generation error");
    console.warn("[template:generateMeta] LLM call failed", err);
    throw err;
  }
}

/** The file names picked added to the list; a name already there takes the new path. */
function withPickedFiles(list: TemplateRecord["attachments"], paths: string[]): TemplateRecord["attachments"] {
  const next = [...list];
  for (const p of paths) {
    const name = p.split(/[\\/]/).filter(Boolean).pop() ?? p;
    const i = next.findIndex((a) => a.name === name);
    if (i >= 0) next[i] = { ...next[i], path: p };
    else if (next.length < MAX_ATTACHMENTS) next.push({ name, path: p });
  }
  return next;
}

export type TemplatePatch = (patch: Partial<TemplateRecord>) => void;

export function useTemplateDraft(
  prefill: TemplateRecord | null,
  editingId: string | null,
  notice: string | null = null,
) {
  const t = useTranslate();
  const [initial] = useState(() => startingCopy(prefill));
  const [tpl, setTpl] = useState<TemplateRecord>(initial);
  const [saving, setSaving] = useState(false);
  const [generating, setGenerating] = useState(false);
  const [error, setError] = useState<string | null>(() => (notice ? t(notice) : null));
  const [toast, setToast] = useTimedToast();
  const locked = tpl.enterpriseStatus === "pending_unpublish";
  const changed = JSON.stringify(tpl) !== JSON.stringify(initial);
  const update: TemplatePatch = (patch) => setTpl((x) => ({ ...x, ...patch }));

  const autofill = async () => {
    setGenerating(true);
    try {
      const meta = await generateTemplateMeta({ prompt: tpl.prompt, inputs: tpl.inputs, attachments: tpl.attachments });
      setTpl((x) => ({
        ...x,
        description: meta.description || x.description,
        sections: {
          input: x.sections.input,
          process: meta.process || x.sections.process,
          output: meta.output || x.sections.output,
        },
      }));
    } catch (e) {
      const basic = basicMeta(tpl);
      setTpl((x) => ({
        ...x,
        description: basic.description,
        sections: { ...x.sections, process: basic.process, output: basic.output },
      }));
      const reason = (e as Error)?.message;
      setError(reason ? t("template.edit.autofill.error", { reason }) : t("template.edit.autofill.errorUnknown"));
    } finally {
      setGenerating(false);
    }
  };

  const save = async () => {
    setError(null);
    if (locked) return setError(t("template.edit.lock.pendingUnpublish"));
    if (!tpl.title.trim()) return setError(t("template.edit.error.titleRequired"));
    if (!tpl.prompt.trim()) return setError(t("template.edit.error.promptRequired"));
    setSaving(true);
    const record = normalizeForSave(tpl);
    const existing = editingId ? useTemplateStore.getState().details[editingId] : undefined;
    const r = await saveTemplate(
      record,
      editingId ? { mode: "update", existingId: editingId, existingFilePath: existing?.filePath } : { mode: "new" },
    );
    if (!r.ok) {
      setSaving(false);
      return setError(t("template.edit.toast.error", { reason: r.reason }));
    }
    if (AUTH_IS_ENTERPRISE) {
      // "Submit for review": the saved copy goes to the company's team space to be reviewed.
      try {
        await publishToTeam(
          { ...record, id: r.id, filePath: r.filePath, origin: "local", source: "local" },
          "",
          "review",
        );
      } catch (e) {
        setSaving(false);
        await reloadTemplates({ force: true });
        return setError(t("template.publish.toast.failed", { reason: errorText(e) }));
      }
    }
    setSaving(false);
    await reloadTemplates({ force: true });
    setToast(
      AUTH_IS_ENTERPRISE
        ? t("template.publish.toast.pending")
        : r.id !== editingId && r.renamed
          ? t("template.edit.toast.savedRenamed", { id: r.id })
          : t("template.edit.toast.saved"),
    );
    setTimeout(() => useTemplateStore.getState().closeEditor(), CLOSE_AFTER_SAVE_MS);
  };

  const addFiles = async () => {
    try {
      const paths = await pickFiles(true);
      if (!paths.length) return;
      await allowRendererPaths(paths);
      update({ attachments: withPickedFiles(tpl.attachments, paths) });
    } catch (e) {
      console.warn("[template:editor] attachment pick failed", e);
    }
  };

  return { tpl, setTpl, update, saving, generating, error, toast, locked, changed, autofill, save, addFiles };
}
