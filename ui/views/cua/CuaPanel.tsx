// The computer-use panel: the steps and screenshots of a ComputerUse call, the card that asks
// whether a run that keeps waiting should go on, and the editor of a proposed plan.
import { Check, GripVertical, HelpCircle, Loader2, Plus, Trash2, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { cuaWaitDecision, planResponse } from "../../sync/commands";
import { useTranslate } from "../../stores/texts";
import { useToolsStore } from "../../stores/tools";
import { numberedPlan, planStepsOf, safeScreenshotSrc, stepsOf, verdictOf } from "../../stores/brainSteps";
import { useResetOn } from "../hooks";

export function CuaScreenshot({ src }: { src: unknown }) {
  const t = useTranslate();
  const [preview, setPreview] = useState(false);
  const safe = safeScreenshotSrc(src);
  if (!safe) return null;
  return (
    <>
      <button type="button" className="cua-shot" onClick={() => setPreview(true)} data-testid="cua-screenshot">
        <img src={safe} alt={t("message.cuaTimeline.screenshotAlt")} />
      </button>
      {preview && (
        <div className="cua-preview" role="dialog" onClick={() => setPreview(false)}>
          <img src={safe} alt={t("message.cuaTimeline.screenshotAlt")} />
          <button type="button" onClick={() => setPreview(false)}>
            {t("message.cuaTimeline.closePreview")}
          </button>
        </div>
      )}
    </>
  );
}

/** Inside a ComputerUse card: the run's step updates, or nothing when the result has none. */
export function CuaStepPanel({ output, metadata }: { output: string; metadata?: Record<string, unknown> }) {
  const t = useTranslate();
  const steps = stepsOf(output, metadata);
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (list.current) list.current.scrollTop = list.current.scrollHeight;
  }, [steps.length]);
  if (steps.length === 0) return null;
  const last = steps[steps.length - 1];
  const pct = Math.round((last.step / last.max_steps) * 100);
  return (
    <div className="cua-steps" data-testid="cua-steps">
      <div className="cua-steps-head">
        <span>{`CUA Step ${last.step}/${last.max_steps}`}</span>
        {last.mode === "general" && <span className="badge">Brain+Actor</span>}
        <progress max={100} value={pct} />
        <span>{pct}%</span>
      </div>
      {last.analysis && <div className="cua-analysis">{last.analysis}</div>}
      {last.next_goal && <div className="cua-goal">{last.next_goal}</div>}
      {steps.length > 1 && (
        <>
          <div className="cua-step-count">{t("message.cuaStepCount", { total: steps.length })}</div>
          <div className="cua-step-list" ref={list}>
            {steps.map((s, i) => {
              const v = verdictOf(s.step_evaluate);
              const parts = [` Brain Step ${s.step}/${s.max_steps} ${v.mark} ${v.label}`];
              if (s.analysis) parts.push(` Analysis: ${s.analysis}`);
              if (s.next_goal) parts.push(` Next Goal: ${s.next_goal}`);
              return (
                <div key={i} className="cua-step-line" data-testid="cua-step-line">
                  {parts.join(" ")}
                </div>
              );
            })}
          </div>
        </>
      )}
      {last.ask_human && last.ask_human.toLowerCase() !== "no" && (
        <div className="cua-ask">
          <HelpCircle size={14} /> {last.ask_human}
        </div>
      )}
      {last.memory_compacted && <div className="cua-compacted">Memory compacted — review point reached</div>}
    </div>
  );
}

interface WaitIntervention {
  requestId: string;
  step: number;
  maxSteps: number;
  consecutiveWaits: number;
  nextGoal?: string;
  reason: "wait" | "secure_desktop";
  resolved?: "continue" | "end";
}

export function WaitInterventionCard({ sessionId }: { sessionId: string | null }) {
  const t = useTranslate();
  const w = useToolsStore((s) =>
    sessionId ? (s.cuaWaitInterventions[sessionId] as WaitIntervention | undefined) : undefined,
  );
  const [busy, setBusy] = useState<"continue" | "end" | null>(null);
  if (!sessionId || !w) return null;
  const stepText = `Step ${w.step}/${w.maxSteps}`;
  if (w.resolved) {
    return (
      <div className="cua-wait resolved" data-testid="cua-wait-resolved">
        {w.resolved === "continue" ? <Check size={14} /> : <X size={14} />}{" "}
        {t(w.resolved === "continue" ? "cua.waitIntervention.continued" : "cua.waitIntervention.ended")} {stepText}
      </div>
    );
  }
  const secure = w.reason === "secure_desktop";
  const decide = async (decision: "continue" | "end") => {
    setBusy(decision);
    try {
      await cuaWaitDecision(w.requestId, decision);
      useToolsStore.getState().setWaitIntervention(sessionId, { ...w, resolved: decision });
    } catch {
      // The card stays usable: the run is still waiting for an answer.
    } finally {
      setBusy(null);
    }
  };
  return (
    <div className="cua-wait" data-testid="cua-wait">
      <div className="cua-wait-title">
        {t(secure ? "cua.waitIntervention.secureDesktopTitle" : "cua.waitIntervention.title")} <span>{stepText}</span>
      </div>
      <div>
        {t(secure ? "cua.waitIntervention.secureDesktopMessage" : "cua.waitIntervention.message")
          .split("{n}")
          .join(String(w.consecutiveWaits))}
      </div>
      {w.nextGoal && <div className="cua-goal">{w.nextGoal}</div>}
      <div className="cua-wait-actions">
        {(["continue", "end"] as const).map((d) => (
          <button
            key={d}
            type="button"
            disabled={busy !== null}
            onClick={() => void decide(d)}
            data-testid={`cua-wait-${d}`}
          >
            {busy === d && <Loader2 size={14} className="spin" />} {t(`cua.waitIntervention.${d}`)}
          </button>
        ))}
      </div>
    </div>
  );
}

interface PlanProposal {
  id: string;
  plan: string;
  steps: string[];
}

const stepsOfProposal = (proposal: PlanProposal | undefined): string[] =>
  proposal ? planStepsOf(proposal.steps ?? [], proposal.plan ?? "") : [];

export function PlanEditor({ sessionId }: { sessionId: string | null }) {
  const t = useTranslate();
  const proposal = useToolsStore((s) =>
    sessionId ? (s.cuaPlanProposals[sessionId] as PlanProposal | undefined) : undefined,
  );
  // The steps as proposed, and as being edited.
  const [original, setOriginal] = useState<string[]>(() => stepsOfProposal(proposal));
  const [steps, setSteps] = useState<string[]>(original);
  const [editing, setEditing] = useState<number | null>(null);
  const [sending, setSending] = useState(false);
  // Only a new proposal replaces the steps being edited; the same one seen again keeps the edits.
  useResetOn([sessionId, proposal?.id], () => {
    if (!proposal) return;
    const list = stepsOfProposal(proposal);
    setOriginal(list);
    setSteps(list);
    setEditing(null);
  });
  if (!sessionId || !proposal) return null;

  const move = (from: number, to: number) => {
    if (from === to || from < 0 || from >= steps.length) return;
    const next = [...steps];
    const [item] = next.splice(from, 1);
    next.splice(to, 0, item);
    setSteps(next);
    if (editing === from) setEditing(to);
  };
  const canConfirm = !sending && steps.some((s) => s.trim());
  const confirm = async () => {
    setSending(true);
    const edited = numberedPlan(steps) !== numberedPlan(original);
    try {
      await planResponse(proposal.id, true, edited ? numberedPlan(steps) : null);
      useToolsStore.getState().setPlanProposal(sessionId, null);
    } catch (error) {
      console.warn("[MessageList] plan confirmation failed:", error);
    } finally {
      setSending(false);
    }
  };
  return (
    <div className="plan-editor" data-testid="plan-editor">
      <div className="plan-title">{t("message.cuaPlan.title")}</div>
      {steps.length === 0 && <div className="plan-empty">{t("message.cuaPlan.empty")}</div>}
      <ol>
        {steps.map((s, i) => (
          <li
            key={i}
            className="plan-row"
            onDragOver={(e) => e.preventDefault()}
            onDrop={(e) => {
              e.preventDefault();
              move(Number(e.dataTransfer.getData("text/plain")), i);
            }}
          >
            <span>{i + 1}.</span>
            <span
              className="plan-drag"
              draggable
              title={t("message.cuaPlan.dragStep")}
              onDragStart={(e) => e.dataTransfer.setData("text/plain", String(i))}
            >
              <GripVertical size={14} />
            </span>
            {editing === i ? (
              <textarea
                autoFocus
                className="plan-step-input"
                value={s}
                placeholder={t("message.cuaPlan.stepPlaceholder")}
                onChange={(e) => setSteps(steps.map((x, j) => (j === i ? e.target.value : x)))}
                onBlur={() => setEditing(null)}
              />
            ) : (
              <span className="plan-step" data-testid="plan-step" onClick={() => setEditing(i)}>
                {s || t("message.cuaPlan.stepPlaceholder")}
              </span>
            )}
            <button
              type="button"
              title={t("message.cuaPlan.deleteStep")}
              onClick={() => setSteps(steps.filter((_, j) => j !== i))}
            >
              <Trash2 size={14} />
            </button>
          </li>
        ))}
      </ol>
      <div className="plan-actions">
        <button type="button" onClick={() => setSteps([...steps, ""])} data-testid="plan-add">
          <Plus size={14} /> {t("message.cuaPlan.addStep")}
        </button>
        <button type="button" disabled={!canConfirm} onClick={() => void confirm()} data-testid="plan-confirm">
          {t(sending ? "message.cuaPlan.confirming" : "message.cuaPlan.confirm")}
        </button>
      </div>
    </div>
  );
}
