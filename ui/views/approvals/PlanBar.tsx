// The plan bar: the plan the agent proposed in planning mode, approved or sent back.
import { ClipboardList } from "lucide-react";
import { useState } from "react";
import { planResponse } from "../../sync/commands";
import { useTranslate } from "../../stores/texts";
import { useToolsStore } from "../../stores/tools";

interface Proposal {
  id: string;
  plan: string;
  steps: string[];
}

export function usePlanProposal(sessionId: string | null): Proposal | null {
  return useToolsStore((s) => (sessionId ? ((s.cuaPlanProposals[sessionId] as Proposal | undefined) ?? null) : null));
}

export function PlanBar({ sessionId }: { sessionId: string }) {
  const t = useTranslate();
  const proposal = usePlanProposal(sessionId);
  const [busy, setBusy] = useState(false);
  if (!proposal) return null;
  const answer = async (approved: boolean) => {
    setBusy(true);
    try {
      await planResponse(proposal.id, approved);
      useToolsStore.getState().setPlanProposal(sessionId, null);
    } catch {
      // The bar stays; the user can answer again.
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="approval-bar" role="alertdialog" data-testid="plan-bar">
      <ClipboardList size={16} />
      <div className="approval-text">
        <strong>{t("plan.title")}</strong>
        <div className="approval-detail" style={{ whiteSpace: "pre-wrap" }}>
          {proposal.plan}
        </div>
        {proposal.steps.length > 0 && (
          <ol className="approval-detail">
            {proposal.steps.map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </ol>
        )}
      </div>
      <div className="approval-actions">
        <button type="button" className="send-button" disabled={busy} onClick={() => void answer(true)}>
          {t("plan.approve")}
        </button>
        <button type="button" className="secondary-button" disabled={busy} onClick={() => void answer(false)}>
          {t("plan.reject")}
        </button>
      </div>
    </div>
  );
}
