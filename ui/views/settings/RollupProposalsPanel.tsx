// The daily rollup proposals: the automatic-rollup switch, run now, accept (with the user's
// edits), reject. An edited proposal is saved by accepting it with the edits.
import { useEffect, useState } from "react";
import { createTraceId } from "../../platform/logger";
import { readStorage, writeStorage } from "../../platform/storage";
import { invokeCommand } from "../../transport/invoke";
import { useTranslate } from "../../stores/texts";
import { useToolsStore } from "../../stores/tools";
import { readAnswered, useEngineAnswers, useFeedback } from "./engineEvents";
import { Feedback, Toggle } from "./parts";
import { text } from "../../platform/json";
import type { RollupProposal } from "../../transport/generated/records";

const ROLLUP_KEY = "halvon_auto_daily_rollup";

/** A proposal as the panel shows it: its kinds as the engine wrote them, a missing one as "". */
type Proposal = Pick<RollupProposal, "id" | "name" | "body" | "reason"> & { type: string; memoryType: string };

function toProposal(v: unknown): Proposal | null {
  if (!v || typeof v !== "object") return null;
  const p = v as Record<string, unknown>;
  if (!text(p.id)) return null;
  return {
    id: text(p.id),
    type: text(p.type),
    memoryType: text(p.memoryType),
    name: text(p.name),
    body: text(p.body),
    reason: text(p.reason),
  };
}

/** The message key (or the engine's own text) for a failed rollup action. */
export function rollupErrorText(error: unknown): { key: string } | { text: string } {
  const e = text(error).trim();
  if (!e) return { key: "settings.rollup.failed" };
  if (e === "rollup_model_format_error" || /rollup response not JSON|rollup missing summary/i.test(e))
    return { key: "settings.rollup.formatError" };
  if (/no API key configured/i.test(e)) return { key: "settings.rollup.noKey" };
  return { text: e };
}

const setConfig = (key: string, value: unknown) =>
  invokeCommand("set_config", { key, value, traceId: createTraceId() });

export function RollupProposalsPanel() {
  const t = useTranslate();
  const proposals = useToolsStore((s) => s.rollupProposals)
    .map(toProposal)
    .filter((p): p is Proposal => !!p);
  // The choice kept in this browser wins over the engine's; without one it is on until the engine says.
  const [auto, setAuto] = useState(() => readStorage(ROLLUP_KEY) !== "false");
  const [lastRun, setLastRun] = useState("");
  const [running, setRunning] = useState(false);
  const [editing, setEditing] = useState<{ id: string; name: string; body: string } | null>(null);
  const [feedback, show] = useFeedback();
  const fail = (error: unknown) => {
    const m = rollupErrorText(error);
    show("key" in m ? t(m.key) : m.text, true);
  };

  useEffect(() => {
    void invokeCommand("rollup_proposals_list", {}).catch(() => undefined);
    const stored = readStorage(ROLLUP_KEY);
    if (stored === "true" || stored === "false") {
      void setConfig("autoDailyRollup", stored === "true").catch(() => undefined);
      return;
    }
    void invokeCommand("get_config", {})
      .then((c) => {
        const v = (c as Record<string, unknown> | null)?.autoDailyRollup;
        if (typeof v === "boolean") setAuto(v);
      })
      .catch(() => undefined);
  }, []);

  useEngineAnswers({
    rollupProposals: (p) => {
      setLastRun(text(p.lastRunDate));
      readAnswered("rollups");
    },
    rollupProposalApplyResult: (p) => {
      if (p.ok !== true) return fail(p.error);
      if (p.rejected) show(t("settings.rollup.discarded"));
      else show(t(p.type === "skill" ? "settings.rollup.savedSkill" : "settings.rollup.savedMemory"));
      void invokeCommand("rollup_proposals_list", {}).catch(() => undefined);
    },
    rollupRunResult: (p) => {
      setRunning(false);
      if (p.ok !== true) return fail(p.error);
      if (p.skipped) show(t("settings.rollup.skipped"));
      else show(t("settings.rollup.generated", { date: text(p.date) || t("settings.rollup.yesterday") }));
      void invokeCommand("rollup_proposals_list", {}).catch(() => undefined);
    },
  });

  const switchAuto = async (v: boolean) => {
    setAuto(v);
    try {
      await setConfig("autoDailyRollup", v);
      writeStorage(ROLLUP_KEY, v ? "true" : "false");
      show(t(v ? "settings.rollup.enabled" : "settings.rollup.disabled"));
    } catch (error) {
      setAuto(!v);
      show(error instanceof Error ? error.message : String(error), true);
    }
  };
  const apply = (id: string, editedName: string | null, editedBody: string | null) =>
    void invokeCommand("rollup_proposal_apply", { id, editedName, editedBody }).catch(fail);
  const saveEdit = () => {
    if (!editing) return;
    const name = editing.name.trim();
    const body = editing.body.trim();
    apply(editing.id, name || null, body || null);
    setEditing(null);
  };
  return (
    <div className="settings-rollups" data-testid="settings-rollups">
      <div className="settings-memory-head">
        <h3>{t("settings.rollup.title")}</h3>
        <Toggle
          checked={auto}
          onChange={(v) => void switchAuto(v)}
          label={t("settings.rollup.switch")}
          testId="settings-rollup-auto"
        />
        <span className="muted">{t(auto ? "settings.rollup.on" : "settings.rollup.off")}</span>
        <button
          type="button"
          className="secondary-button"
          disabled={running}
          data-testid="settings-rollup-run"
          onClick={() => {
            setRunning(true);
            void invokeCommand("rollup_run_now", { date: null }).catch((e) => {
              setRunning(false);
              fail(e instanceof Error ? e.message : String(e));
            });
          }}
        >
          {t(running ? "settings.rollup.running" : "settings.rollup.runNow")}
        </button>
      </div>
      <p className="settings-row-desc">
        {t(auto ? "settings.rollup.onNote" : "settings.rollup.offNote")}
        {lastRun && " " + t("settings.rollup.lastRun") + lastRun}
      </p>
      <Feedback text={feedback?.text ?? null} error={feedback?.error} />
      {proposals.length === 0 ? (
        <p className="muted">{t(auto ? "settings.rollup.empty" : "settings.rollup.emptyOff")}</p>
      ) : (
        proposals.map((p) => (
          <div key={p.id} className="settings-memory" data-testid="settings-rollup-proposal">
            {editing?.id === p.id ? (
              <div className="grow settings-field">
                <input
                  className="settings-input"
                  value={editing.name}
                  data-testid="settings-rollup-edit-name"
                  onChange={(e) => setEditing({ ...editing, name: e.target.value })}
                />
                <textarea
                  className="settings-input"
                  rows={4}
                  value={editing.body}
                  data-testid="settings-rollup-edit-body"
                  onChange={(e) => setEditing({ ...editing, body: e.target.value })}
                />
                <div className="settings-actions">
                  <button
                    type="button"
                    className="secondary-button small"
                    data-testid="settings-rollup-save"
                    onClick={saveEdit}
                  >
                    {t("settings.rollup.saveEdits")}
                  </button>
                  <button type="button" className="secondary-button small" onClick={() => setEditing(null)}>
                    {t("settings.rollup.cancel")}
                  </button>
                </div>
              </div>
            ) : (
              <>
                <div className="grow">
                  <span className="settings-badge">{p.type}</span>{" "}
                  {p.memoryType && <span className="settings-badge">{p.memoryType}</span>} <strong>{p.name}</strong>
                  <div className="settings-clamp">{p.body}</div>
                  {p.reason && <div className="muted">{p.reason}</div>}
                </div>
                <button type="button" className="secondary-button small" onClick={() => apply(p.id, null, null)}>
                  {t("settings.rollup.accept")}
                </button>
                <button
                  type="button"
                  className="secondary-button small"
                  data-testid="settings-rollup-edit"
                  onClick={() => setEditing({ id: p.id, name: p.name, body: p.body })}
                >
                  {t("settings.rollup.edit")}
                </button>
                <button
                  type="button"
                  className="secondary-button small"
                  onClick={() => void invokeCommand("rollup_proposal_reject", { id: p.id }).catch(fail)}
                >
                  {t("settings.rollup.reject")}
                </button>
              </>
            )}
          </div>
        ))
      )}
    </div>
  );
}
