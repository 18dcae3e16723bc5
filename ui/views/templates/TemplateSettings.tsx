// The template space's settings: extra template folders the user keeps a list of, and the plan
// tier they work under.
import { useState } from "react";
import { FolderOpen, Plus, Trash2, X } from "lucide-react";
import { useTranslate } from "../../stores/texts";
import { shellHelpers, shellInvoke } from "../../transport/shell";
import { useUIStore } from "../../stores/ui";
import { useTemplateStore } from "./store";
import { TIERS } from "./preferences";

async function pickFolder(): Promise<string | null> {
  let picked: unknown;
  try {
    picked = await shellInvoke("pick_native_directory", { language: useUIStore.getState().language });
  } catch {
    picked = undefined;
  }
  if (picked === null) return null;
  if (typeof picked === "string") return picked;
  const fallback = await shellHelpers()
    ?.dialog?.open?.({ directory: true, multiple: false })
    .catch(() => null);
  return typeof fallback === "string" ? fallback : null;
}

export function TemplateSettings({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const roots = useTemplateStore((s) => s.additionalRoots);
  const tier = useTemplateStore((s) => s.userTier);
  const [draft, setDraft] = useState("");
  const add = (path: string) => {
    if (!path.trim()) return;
    useTemplateStore.getState().setAdditionalRoots([...roots, path]);
    setDraft("");
  };
  return (
    <div
      className="template-settings"
      role="dialog"
      aria-label={t("template.settings.title")}
      data-testid="template-settings"
      onKeyDown={(e) => {
        if (e.key === "Escape") onClose();
      }}
    >
      <div className="template-settings-head">
        <h2>{t("template.settings.title")}</h2>
        <span className="spacer" />
        <button type="button" className="icon-button" aria-label={t("template.settings.close")} onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <p className="muted">{t("template.settings.description")}</p>
      {roots.length ? (
        <ul className="template-settings-roots" data-testid="template-settings-roots">
          {roots.map((r) => (
            <li key={r}>
              <span className="template-settings-root">{r}</span>
              <button
                type="button"
                className="icon-button"
                aria-label={t("template.settings.remove")}
                onClick={() => useTemplateStore.getState().setAdditionalRoots(roots.filter((x) => x !== r))}
              >
                <Trash2 size={14} />
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <p className="muted" data-testid="template-settings-empty">
          {t("template.settings.empty")}
        </p>
      )}
      <div className="template-settings-add">
        <input
          value={draft}
          data-testid="template-settings-input"
          placeholder={t("template.settings.placeholder")}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") add(draft);
          }}
        />
        <button
          type="button"
          className="secondary-button"
          data-testid="template-settings-add"
          onClick={() => add(draft)}
        >
          <Plus size={14} /> {t("template.settings.add")}
        </button>
        <button type="button" className="secondary-button" onClick={() => void pickFolder().then((p) => p && add(p))}>
          <FolderOpen size={14} /> {t("template.settings.pickFolder")}
        </button>
      </div>
      <h3>{t("template.tier.title")}</h3>
      <div className="template-tabs" role="radiogroup" aria-label={t("template.tier.title")}>
        {TIERS.map((x) => (
          <button
            key={x}
            type="button"
            role="radio"
            aria-checked={tier === x}
            data-testid={"template-tier-" + x}
            onClick={() => useTemplateStore.getState().setUserTier(x)}
          >
            {t("template.tier." + x)}
          </button>
        ))}
      </div>
      <p className="muted">{t("template.tier.note")}</p>
    </div>
  );
}
