// The template space: the user's templates and the marketplace as cards, search, tabs, the load
// error banner and the detail view of one template.
import { useEffect, useState } from "react";
import { ArrowLeft, Plus, Search, Settings, X } from "lucide-react";
import { useTranslate } from "../../stores/texts";
import { useFeatureFlag } from "../../stores/flags";
import type { TemplateRecord } from "./format";
import { reloadTemplates, useTemplateStore, type TemplateSummary } from "./store";
import { forkOf } from "./authoring";
import { formatTemplateTime, matchesSearch, mineList, teamList, startTemplateFromSpace } from "./use";
import { AUTH_IS_ENTERPRISE } from "../../stores/auth";
import { ensureTeamTemplateFiles, publishToTeam, requestTeamTakedown } from "./teamClient";
import { errorText } from "../../transport/invoke";
import { newerVersion } from "./preferences";
import { TemplateSettings } from "./TemplateSettings";
import "./templates.css";

const isLocked = (s: Pick<TemplateSummary, "enterpriseStatus">) => s.enterpriseStatus === "pending_unpublish";

/** Where a local template stands in the company's team space, once it was sent there. */
const STATUS_TEXT: Record<string, string> = {
  published: "template.published.badge",
  pending_publish: "template.status.pendingReview",
  pending_unpublish: "template.status.pendingUnpublish",
  unpublished: "template.status.unpublished",
};

function TemplateCard({ s, onOpen, onUse }: { s: TemplateSummary; onOpen: () => void; onUse: () => void }) {
  const t = useTranslate();
  const market = s.origin === "marketplace";
  const team = s.origin === "team";
  const status = s.enterpriseStatus;
  const newer = useTemplateStore((st) => newerVersion(s, st.seenVersions));
  const edit = () => {
    const record = useTemplateStore.getState().details[s.id];
    if (record) useTemplateStore.getState().openEditEditor(record);
  };
  return (
    <div
      className="template-card"
      role="button"
      tabIndex={0}
      data-testid="template-card"
      data-template-id={s.id}
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onOpen();
        }
      }}
    >
      <div className="template-card-top">
        <span className="template-badge">
          {t(
            market
              ? "template.card.source.marketplace"
              : team
                ? "template.card.source.team"
                : "template.card.source.local",
          )}
        </span>
        <span className="template-time">{formatTemplateTime(s.modifiedAt, t)}</span>
      </div>
      <div className="template-card-title">
        {s.title}
        {newer !== null && (
          <span
            className="template-badge template-update-badge"
            data-testid="template-update-badge"
            title={t("template.update.label", { version: newer })}
          >
            {t("template.update.available")}
          </span>
        )}
      </div>
      <span className="template-status" data-testid="template-card-status">
        {t(market ? "template.card.status.marketplace" : (STATUS_TEXT[status ?? ""] ?? "template.card.status.local"))}
      </span>
      <div className="template-card-desc">{s.description}</div>
      <div className="template-card-meta">
        {market ? t("template.card.meta.marketplace") : s.author || s.department || t("template.card.source.local")}
      </div>
      <div className="template-card-actions" onClick={(e) => e.stopPropagation()}>
        {market ? (
          <button type="button" className="secondary-button" data-testid="template-use" onClick={onUse}>
            {t("template.detail.use")}
          </button>
        ) : status === "published" ? (
          <>
            <button type="button" className="secondary-button" onClick={edit}>
              {t("template.detail.edit")}
            </button>
            <button type="button" className="secondary-button" data-testid="template-use" onClick={onUse}>
              {t("template.detail.use")}
            </button>
          </>
        ) : status === "rejected" ? (
          <>
            <button type="button" className="secondary-button" onClick={edit}>
              {t("template.detail.edit")}
            </button>
            <button type="button" className="secondary-button" onClick={onOpen}>
              {t("template.detail.viewReason")}
            </button>
          </>
        ) : (
          <>
            <button
              type="button"
              className="secondary-button"
              data-testid="template-edit"
              disabled={isLocked(s)}
              title={isLocked(s) ? t("template.edit.lock.pendingUnpublish") : undefined}
              onClick={edit}
            >
              {t("template.detail.edit")}
            </button>
            <button type="button" className="secondary-button" onClick={onOpen}>
              {t("template.card.action.view")}
            </button>
          </>
        )}
      </div>
    </div>
  );
}

function inputLines(tpl: TemplateRecord): string[] {
  if (tpl.inputs.length) return tpl.inputs.map((i) => (i.description ? `${i.label}: ${i.description}` : i.label));
  return tpl.sections.input
    .split("\n")
    .map((l) => l.replace(/^[\s>*-]+/, ""))
    .filter((l) => l.trim());
}

/** A local template's place in the company's team space: publish it, or ask for its takedown. */
function TeamPublishBar({ tpl }: { tpl: TemplateRecord }) {
  const t = useTranslate();
  const [changeLog, setChangeLog] = useState("");
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const status = tpl.enterpriseStatus ?? "";
  const run = async (work: () => Promise<string>, failed: string) => {
    setBusy(true);
    setNote(null);
    try {
      setNote(await work());
      await reloadTemplates({ force: true });
    } catch (e) {
      setNote(t(failed, { reason: errorText(e) }));
    } finally {
      setBusy(false);
    }
  };
  const publish = () =>
    run(async () => {
      const now = await publishToTeam(tpl, changeLog);
      setChangeLog("");
      return t(now === "published" ? "template.publish.toast" : "template.publish.toast.pending");
    }, "template.publish.toast.failed");
  const takedown = () =>
    run(async () => {
      await requestTeamTakedown(tpl);
      return t("template.status.pendingUnpublish");
    }, "template.publish.unpublish.failed");
  const canPublish = !status || status === "unpublished" || status === "rejected";
  return (
    <div className="template-publish" data-testid="template-team-bar" data-status={status}>
      {STATUS_TEXT[status] && (
        <span className="template-badge" data-testid="template-team-status">
          {t(STATUS_TEXT[status])}
        </span>
      )}
      {canPublish && (
        <>
          <input
            value={changeLog}
            data-testid="template-publish-changelog"
            placeholder={t("template.publish.changelog.placeholder")}
            onChange={(e) => setChangeLog(e.target.value)}
          />
          <button
            type="button"
            className="secondary-button"
            data-testid="template-publish"
            disabled={busy}
            onClick={() => void publish()}
          >
            {t(status ? "template.publish.republish" : "template.detail.action.publishToTeam")}
          </button>
        </>
      )}
      {status === "published" && (
        <button
          type="button"
          className="secondary-button"
          data-testid="template-unpublish"
          disabled={busy}
          onClick={() => void takedown()}
        >
          {t("template.publish.unpublish")}
        </button>
      )}
      {note && (
        <span className="muted" data-testid="template-publish-note">
          {note}
        </span>
      )}
    </div>
  );
}

function DetailView({ id, onBack, onUse }: { id: string; onBack: () => void; onUse: (t: TemplateRecord) => void }) {
  const t = useTranslate();
  const tpl = useTemplateStore((s) => s.details[id]);
  if (!tpl) return null;
  const local = tpl.origin === "local";
  const locked = isLocked(tpl);
  const lines = inputLines(tpl);
  const output = tpl.sections.output || tpl.description;
  return (
    <div className="template-detail" data-testid="template-detail">
      <div className="template-detail-bar">
        <button type="button" className="icon-button" onClick={onBack}>
          <ArrowLeft size={14} /> {t("template.detail.backToList")}
        </button>
        <span className="spacer" />
        {local ? (
          <button
            type="button"
            className="secondary-button"
            disabled={locked}
            title={locked ? t("template.edit.lock.pendingUnpublish") : undefined}
            onClick={() => useTemplateStore.getState().openEditEditor(tpl)}
          >
            {t("template.detail.edit")}
          </button>
        ) : (
          <button
            type="button"
            className="secondary-button"
            onClick={() =>
              void ensureTeamTemplateFiles(tpl).then((x) => useTemplateStore.getState().openForkEditor(forkOf(x)))
            }
          >
            {t("template.detail.fork")}
          </button>
        )}
        <button type="button" className="send-button" data-testid="template-detail-use" onClick={() => onUse(tpl)}>
          {t("template.detail.useTemplate")}
        </button>
      </div>
      <div className="template-eyebrow">{t("template.detail.detailEyebrow")}</div>
      <h2>{tpl.title}</h2>
      <p>{tpl.description}</p>
      {tpl.modifiedAt ? <p className="muted">{new Date(tpl.modifiedAt).toLocaleString()}</p> : null}
      {AUTH_IS_ENTERPRISE && local && tpl.filePath && <TeamPublishBar tpl={tpl} />}
      {tpl.enterpriseStatus === "rejected" && tpl.enterpriseLatestReviewNote && (
        <p className="template-error">{tpl.enterpriseLatestReviewNote}</p>
      )}
      <h3>{t("template.detail.inputRequirements")}</h3>
      {lines.length ? (
        <ul>
          {lines.map((l, i) => (
            <li key={i}>{l}</li>
          ))}
        </ul>
      ) : (
        <p className="muted">{t("template.section.empty.placeholder")}</p>
      )}
      <h3>{t("template.detail.outputResult")}</h3>
      <p className={output ? "template-pre" : "muted"}>{output || t("template.section.empty.placeholder")}</p>
    </div>
  );
}

export function TemplateSpacePage() {
  const t = useTranslate();
  const marketplaceOn = useFeatureFlag("template.marketplace");
  const summaries = useTemplateStore((s) => s.summaries);
  const loadError = useTemplateStore((s) => s.loadError);
  const localError = useTemplateStore((s) => s.localLoadError);
  const storedTab = useTemplateStore((s) => s.currentTab);
  const teamOn = AUTH_IS_ENTERPRISE;
  const tab =
    storedTab === "marketplace" && marketplaceOn ? "marketplace" : storedTab === "team" && teamOn ? "team" : "mine";
  const [query, setQuery] = useState("");
  const [detail, setDetail] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  useEffect(() => {
    void reloadTemplates();
    const again = () => {
      if (document.visibilityState === "visible") void reloadTemplates({ force: true });
    };
    window.addEventListener("focus", again);
    document.addEventListener("visibilitychange", again);
    return () => {
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", again);
    };
  }, []);
  const use = async (tpl: TemplateRecord | undefined) => {
    if (!tpl) return;
    setError(null);
    const r = await startTemplateFromSpace(tpl);
    if (!r.ok) setError(r.reason || t("template.launch.failed"));
  };
  const base =
    tab === "mine"
      ? mineList(summaries)
      : tab === "team"
        ? teamList(summaries)
        : summaries.filter((s) => s.origin === "marketplace");
  const list = base
    .filter((s) => matchesSearch(s, query, true))
    .sort((a, b) => (b.modifiedAt ?? 0) - (a.modifiedAt ?? 0));
  const banner =
    loadError ?? (localError ? t("template.load.errors.localSummary", { count: localError.split("; ").length }) : null);
  return (
    <main className="template-space" data-testid="template-space">
      {banner && !dismissed && (
        <div className="template-banner" role="alert" data-testid="template-load-error">
          <div>
            <div>{banner}</div>
            {!loadError && localError && (
              <ul>
                {localError.split("; ").map((l, i) => (
                  <li key={i}>{l}</li>
                ))}
              </ul>
            )}
          </div>
          <button
            type="button"
            className="icon-button"
            aria-label={t("template.load.errors.dismiss")}
            onClick={() => setDismissed(true)}
          >
            <X size={14} />
          </button>
        </div>
      )}
      {error && <div className="template-error">{error}</div>}
      {detail ? (
        <DetailView id={detail} onBack={() => setDetail(null)} onUse={(x) => void use(x)} />
      ) : (
        <>
          <div className="template-space-head">
            <h1>{t("template.space.title")}</h1>
            <span className="spacer" />
            <button
              type="button"
              className="secondary-button"
              data-testid="template-settings-open"
              aria-expanded={settingsOpen}
              onClick={() => setSettingsOpen((v) => !v)}
            >
              <Settings size={14} /> {t("template.list.settings.button")}
            </button>
            <button
              type="button"
              className="send-button"
              data-testid="template-create"
              onClick={() => useTemplateStore.getState().openCreateEditor(null)}
            >
              <Plus size={14} /> {t("template.list.createTemplate.button")}
            </button>
          </div>
          {settingsOpen && <TemplateSettings onClose={() => setSettingsOpen(false)} />}
          <div className="template-space-tools">
            <div className="template-tabs" role="tablist">
              <button
                type="button"
                role="tab"
                aria-selected={tab === "mine"}
                data-testid="template-tab-mine"
                onClick={() => useTemplateStore.getState().setCurrentTab("mine")}
              >
                {t("template.space.tab.mine")}
              </button>
              {teamOn && (
                <button
                  type="button"
                  role="tab"
                  aria-selected={tab === "team"}
                  data-testid="template-tab-team"
                  onClick={() => useTemplateStore.getState().setCurrentTab("team")}
                >
                  {t("template.space.tab.team")}
                </button>
              )}
              {marketplaceOn && (
                <button
                  type="button"
                  role="tab"
                  aria-selected={tab === "marketplace"}
                  data-testid="template-tab-marketplace"
                  onClick={() => useTemplateStore.getState().setCurrentTab("marketplace")}
                >
                  {t("template.space.tab.marketplace")}
                </button>
              )}
            </div>
            <label className="template-search">
              <Search size={14} />
              <input
                value={query}
                data-testid="template-search"
                placeholder={t("template.list.search.fullPlaceholder")}
                onChange={(e) => setQuery(e.target.value)}
              />
            </label>
          </div>
          {list.length ? (
            <div className="template-grid">
              {list.map((s) => (
                <TemplateCard
                  key={s.origin + ":" + s.id}
                  s={s}
                  onOpen={() => setDetail(s.id)}
                  onUse={() => void use(useTemplateStore.getState().details[s.id])}
                />
              ))}
            </div>
          ) : (
            <div className="template-empty" data-testid="template-empty">
              {query.trim() && base.length ? t("template.list.search.empty") : t(`template.space.tab.empty.${tab}`)}
            </div>
          )}
        </>
      )}
    </main>
  );
}
