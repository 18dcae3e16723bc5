// The issue feedback form: a description, up to four files and the recent runtime logs, packed
// into one ZIP archive, uploaded to the identity service and filed as a report.
import { useCallback, useEffect, useRef, useState } from "react";
import { Paperclip, X } from "lucide-react";
import { appLogger, createTraceId } from "../../platform/logger";
import { loadShellApi, shellInvoke } from "../../transport/shell";
import { getAuthSidecarSnapshot } from "../../stores/auth";
import { useUIStore } from "../../stores/ui";
import { allowRendererPaths, readBytesUpTo } from "../../stores/attachmentFiles";
import {
  MAX_ATTACHMENTS,
  MAX_ATTACHMENT_BYTES,
  MAX_DESCRIPTION,
  MAX_LOG_FILES,
  bundleEntries,
  bundleFileName,
  buildBundleZip,
  previewKindOf,
  rejectionLine,
  screenFiles,
  typeOfName,
  type BundleLog,
  type PreviewKind,
} from "./bundle";
import { submitUserFeedback, uploadFeedbackBundle } from "./feedbackApi";
import { useLatest } from "../hooks";

const log = appLogger.child({ component: "settings" });

interface Attachment {
  id: string;
  file: File;
  previewKind: PreviewKind;
  previewUrl?: string;
}

const pick = (language: string, zh: string, en: string) => (language === "zh" ? zh : en);
const randomSuffix = () => Math.random().toString(36).slice(2, 10);

function toBytes(v: unknown): Uint8Array | null {
  if (Array.isArray(v)) return Uint8Array.from(v as number[]);
  if (typeof v === "string") {
    try {
      return Uint8Array.from(atob(v), (c) => c.charCodeAt(0));
    } catch {
      return null;
    }
  }
  return v instanceof Uint8Array ? v : null;
}

/** Up to two recent runtime logs; a failed read gives none and the report goes on. */
export async function readRecentLogs(): Promise<BundleLog[]> {
  try {
    const answer = await shellInvoke("get_recent_runtime_logs", { limit: MAX_LOG_FILES });
    if (!Array.isArray(answer)) return [];
    return answer.slice(0, MAX_LOG_FILES).flatMap((f) => {
      const bytes = toBytes(f?.bytes);
      const name = typeof f?.fileName === "string" ? f.fileName : "";
      return bytes ? [{ name, bytes }] : [];
    });
  } catch {
    return [];
  }
}

export function FeedbackForm() {
  const language = useUIStore((s) => s.language);
  const [description, setDescription] = useState("");
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [uploadLogs, setUploadLogs] = useState(true);
  const [submitting, setSubmitting] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [notice, setNotice] = useState("");
  const inputRef = useRef<HTMLInputElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const attachmentsRef = useLatest(attachments);
  const submittingRef = useRef(false);

  const release = (list: Attachment[]) => list.forEach((a) => a.previewUrl && URL.revokeObjectURL(a.previewUrl));
  useEffect(() => () => release(attachmentsRef.current), [attachmentsRef]);

  const addFiles = useCallback(
    (files: File[], tooLarge = 0) => {
      const { accepted, rejected } = screenFiles(files, attachmentsRef.current.length);
      rejected.size += tooLarge;
      const added = accepted.map((file) => {
        const kind = previewKindOf(file.name, file.type);
        const a: Attachment = {
          id: `${file.name}-${file.size}-${file.lastModified}-${randomSuffix()}`,
          file,
          previewKind: kind,
        };
        if ((kind === "image" || kind === "video") && typeof URL.createObjectURL === "function")
          a.previewUrl = URL.createObjectURL(file);
        return a;
      });
      if (added.length) setAttachments((list) => [...list, ...added]);
      setNotice(rejectionLine(rejected, language));
    },
    [language, attachmentsRef],
  );

  // Files dropped on the window arrive from the shell by path, over the attachment area only.
  useEffect(() => {
    const api = loadShellApi();
    if (!api) return;
    let alive = true;
    const offs: (() => void)[] = [];
    const over = (pos?: { x: number; y: number }) => {
      const area = areaRef.current;
      if (!area || !pos) return false;
      const ratio = window.devicePixelRatio || 1;
      for (const [x, y] of [
        [pos.x, pos.y],
        [pos.x / ratio, pos.y / ratio],
      ]) {
        const hit = document.elementFromPoint(x, y);
        if (hit && area.contains(hit)) return true;
      }
      return false;
    };
    void api
      .listen("shell:drag-drop", (e) => {
        const p = (e.payload ?? {}) as { paths?: string[]; position?: { x: number; y: number } };
        if (!p.paths?.length || submittingRef.current || !over(p.position)) return;
        void (async () => {
          try {
            await allowRendererPaths(p.paths!);
            const files: File[] = [];
            let tooLarge = 0;
            for (const path of p.paths!) {
              const { size, bytes } = await readBytesUpTo(path, MAX_ATTACHMENT_BYTES);
              if (size !== undefined && size > MAX_ATTACHMENT_BYTES) {
                tooLarge++;
                continue;
              }
              if (!bytes) throw new Error("unreadable");
              const name = path.split(/[\\/]/).filter(Boolean).pop() || "attachment-" + Date.now();
              files.push(new File([bytes as BlobPart], name, { type: typeOfName(name) }));
            }
            addFiles(files, tooLarge);
          } catch {
            setNotice(
              pick(
                language,
                "拖拽文件读取失败，请尝试点击上传。",
                "Failed to read dropped files. Please use click upload instead.",
              ),
            );
          }
        })();
      })
      .then((off) => (alive ? offs.push(off) : off()));
    return () => {
      alive = false;
      offs.forEach((off) => off());
    };
  }, [addFiles, language]);

  const clear = () => {
    release(attachments);
    setAttachments([]);
    setDescription("");
    setUploadLogs(true);
    setNotice("");
  };

  const submit = async () => {
    if (submitting) return;
    const text = description.trim();
    if (!text) {
      setResult({ ok: false, text: pick(language, "请先描述您遇到的问题。", "Please describe your issue first.") });
      return;
    }
    const traceId = createTraceId("feedback_submit");
    log.info("settings.feedback.submit.start", "Submitting issue feedback", {
      traceId,
      data: { descriptionLength: text.length, attachmentCount: attachments.length, allowAutoUploadLogs: uploadLogs },
    });
    setSubmitting(true);
    submittingRef.current = true;
    setResult(null);
    try {
      const logs = uploadLogs ? await readRecentLogs() : [];
      const files = await Promise.all(
        attachments.map(async (a) => ({
          name: a.file.name,
          bytes: new Uint8Array(await a.file.arrayBuffer()),
          lastModified: a.file.lastModified,
        })),
      );
      const zip = buildBundleZip(bundleEntries(text, files, logs));
      const name = bundleFileName(getAuthSidecarSnapshot().userId);
      const bundle = new File([zip as BlobPart], name, { type: "application/zip" });
      let fileId: string;
      try {
        fileId = (await uploadFeedbackBundle(bundle)).fileId;
      } catch (e) {
        const reason = e instanceof Error ? e.message : String(e);
        throw new Error(
          pick(language, "反馈包上传失败（" + reason + "）", "Failed to upload feedback bundle (" + reason + ")"),
        );
      }
      await submitUserFeedback(text, [fileId]);
      log.info("settings.feedback.submit.success", "Issue feedback submitted", {
        traceId,
        data: { bundleCount: 1, sourceAttachmentCount: attachments.length },
      });
      clear();
      setResult({
        ok: true,
        text: pick(language, "提交成功，感谢您的反馈。", "Submitted successfully. Thank you for your feedback."),
      });
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      log.warn("settings.feedback.submit.failed", "Issue feedback submission failed", {
        traceId,
        data: { error: message, raw: String(e) },
      });
      setResult({ ok: false, text: pick(language, "提交失败：", "Submit failed: ") + message });
    } finally {
      setSubmitting(false);
      submittingRef.current = false;
    }
  };

  const full = attachments.length >= MAX_ATTACHMENTS;
  return (
    <section className="cloud-panel feedback-form" data-testid="feedback-form">
      <h2>{pick(language, "问题反馈", "Issue Feedback")}</h2>
      <p className="muted">
        {pick(
          language,
          "描述你遇到的问题，可上传最多 " + MAX_ATTACHMENTS + " 个附件（单文件不超过 10MB）。",
          "Describe your issue and upload up to " + MAX_ATTACHMENTS + " attachments (max 10MB per file).",
        )}
      </p>
      <textarea
        data-testid="feedback-description"
        value={description}
        maxLength={MAX_DESCRIPTION}
        disabled={submitting}
        rows={5}
        placeholder={pick(language, "请描述您遇到的问题", "Please describe the issue you encountered")}
        onChange={(e) => {
          setDescription(e.target.value.slice(0, MAX_DESCRIPTION));
          setResult(null);
        }}
      />
      <div className="muted counter">
        {description.length}/{MAX_DESCRIPTION}
      </div>
      <div
        ref={areaRef}
        className="feedback-drop"
        data-testid="feedback-drop"
        onDragOver={(e) => {
          if (e.dataTransfer?.types?.includes("Files")) e.preventDefault();
        }}
        onDrop={(e) => {
          const files = Array.from(e.dataTransfer?.files ?? []);
          if (!files.length) return;
          e.preventDefault();
          if (!submitting) addFiles(files);
        }}
        onClick={() => {
          if (submitting) return;
          if (full)
            setNotice(
              pick(
                language,
                "最多只能上传 " + MAX_ATTACHMENTS + " 个文件。",
                "You can upload up to " + MAX_ATTACHMENTS + " files.",
              ),
            );
          else inputRef.current?.click();
        }}
      >
        <div>{pick(language, "点击上传或拖拽文件到此处", "Click to upload or drag files here")}</div>
        <div className="muted">
          {pick(
            language,
            "支持 PNG、JPG、GIF、日志文件等，单文件最大 10MB",
            "Supports PNG, JPG, GIF, log files, and more, max 10MB per file",
          )}
        </div>
        <div className="muted" data-testid="feedback-count">
          {attachments.length}/{MAX_ATTACHMENTS}
        </div>
      </div>
      <input
        ref={inputRef}
        type="file"
        multiple
        hidden
        data-testid="feedback-file-input"
        onChange={(e) => {
          addFiles(Array.from(e.target.files ?? []));
          e.target.value = "";
        }}
      />
      <button
        type="button"
        className="secondary-button"
        data-testid="feedback-add"
        disabled={full || submitting}
        onClick={() => inputRef.current?.click()}
      >
        <Paperclip size={12} /> {pick(language, "添加附件", "Add attachment")}
      </button>
      {notice && (
        <div className="muted" role="status" data-testid="feedback-notice">
          {notice}
        </div>
      )}
      <ul className="feedback-attachments">
        {attachments.map((a) => (
          <li key={a.id} data-testid="feedback-attachment">
            {a.previewKind === "image" && a.previewUrl ? (
              <img src={a.previewUrl} alt="" width={32} height={32} />
            ) : null}
            <span>{a.file.name}</span>
            <button
              type="button"
              className="icon-button"
              aria-label={pick(language, "移除附件", "Remove attachment")}
              disabled={submitting}
              onClick={() => {
                release([a]);
                setAttachments((list) => list.filter((x) => x.id !== a.id));
              }}
            >
              <X size={12} />
            </button>
          </li>
        ))}
      </ul>
      <label className="checkbox">
        <input
          type="checkbox"
          data-testid="feedback-logs"
          checked={uploadLogs}
          disabled={submitting}
          onChange={(e) => setUploadLogs(e.target.checked)}
        />
        {pick(language, "上传最近日志", "Upload recent logs")}
      </label>
      <button
        type="button"
        className="primary-button"
        data-testid="feedback-submit"
        disabled={submitting}
        onClick={() => void submit()}
      >
        {submitting ? pick(language, "提交中…", "Submitting...") : pick(language, "提交", "Submit")}
      </button>
      {result && (
        <div
          className={result.ok ? "feedback-result ok" : "feedback-result error"}
          role="status"
          data-testid="feedback-result"
        >
          {result.text}
        </div>
      )}
    </section>
  );
}
