// The template editor: a full-page overlay over the space or the conversation.
import { useEscapeKey } from "./editorHooks";
import { useRef, useState } from "react";
import { ArrowLeft } from "lucide-react";
import { useTranslate } from "../../stores/texts";
import { AUTH_IS_ENTERPRISE } from "../../stores/auth";
import { unboundPlaceholders } from "./fill";
import type { TemplateRecord } from "./format";
import { useTemplateStore } from "./store";
import { useMentionMenu } from "./useMentionMenu";
import { useTemplateDraft } from "./useTemplateDraft";
import { ConfirmLeave, EditorAttachments, EditorInputs, PromptField, SummaryFields } from "./TemplateEditorParts";
import "./templates.css";

export function TemplateEditor() {
  const open = useTemplateStore((s) => s.editorOpen);
  const prefill = useTemplateStore((s) => s.editorPrefill);
  const editingId = useTemplateStore((s) => s.editingId);
  const notice = useTemplateStore((s) => s.editorNotice);
  if (!open) return null;
  return <EditorBody key={editingId ?? "new"} prefill={prefill} editingId={editingId} notice={notice} />;
}

function EditorBody(props: { prefill: TemplateRecord | null; editingId: string | null; notice: string | null }) {
  const { prefill, editingId } = props;
  const t = useTranslate();
  const draft = useTemplateDraft(prefill, editingId, props.notice);
  const { tpl, update } = draft;
  const [confirm, setConfirm] = useState(false);
  const promptRef = useRef<HTMLTextAreaElement>(null);
  const mention = useMentionMenu(tpl, draft.setTpl, promptRef);
  const closeEditor = () => useTemplateStore.getState().closeEditor();
  const back = () => (draft.changed ? setConfirm(true) : closeEditor());
  useEscapeKey(() => {
    if (!mention.open) back();
  });
  const unbound = unboundPlaceholders(tpl.prompt, tpl.inputs);

  return (
    <div className="template-editor" data-testid="template-editor" role="dialog">
      <div className="template-editor-head">
        <button type="button" className="icon-button" onClick={back}>
          <ArrowLeft size={14} /> {t("template.detail.backToList")}
        </button>
        <h2>{editingId ? tpl.title || t("template.edit.title.edit") : t("template.edit.title.new")}</h2>
      </div>
      <div className="template-editor-body">
        <label>
          {t("template.edit.field.title")}
          <input
            value={tpl.title}
            data-testid="template-editor-title"
            placeholder={t("template.edit.placeholder.title")}
            onChange={(e) => update({ title: e.target.value })}
          />
        </label>
        <label>
          {t("template.edit.field.author")}
          <input value={tpl.author ?? ""} onChange={(e) => update({ author: e.target.value })} />
        </label>
        <EditorInputs inputs={tpl.inputs} update={update} />
        <EditorAttachments attachments={tpl.attachments} update={update} onAdd={() => void draft.addFiles()} />
        <PromptField
          tpl={tpl}
          update={update}
          mention={mention}
          promptRef={promptRef}
          onAutofill={() => void draft.autofill()}
        />
        {unbound.length > 0 && (
          <div className="template-warning" data-testid="template-editor-lint">
            {t("template.edit.lint.unboundVar", { names: unbound.join(", ") })}
          </div>
        )}
        <SummaryFields
          tpl={tpl}
          update={update}
          generating={draft.generating}
          onAutofill={() => void draft.autofill()}
        />
      </div>
      {draft.error && (
        <div className="template-error" data-testid="template-editor-error">
          {draft.error}
        </div>
      )}
      {draft.toast && <div className="toast">{draft.toast}</div>}
      <div className="template-editor-foot">
        <button
          type="button"
          className="send-button"
          data-testid="template-editor-save"
          disabled={draft.saving || draft.generating || draft.locked}
          title={draft.locked ? t("template.edit.lock.pendingUnpublish") : undefined}
          onClick={() => void draft.save()}
        >
          {t(AUTH_IS_ENTERPRISE ? "template.edit.action.submitReview" : "template.edit.action.submit")}
        </button>
      </div>
      {confirm && <ConfirmLeave onStay={() => setConfirm(false)} onLeave={closeEditor} />}
    </div>
  );
}
