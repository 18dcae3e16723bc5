// The timeline view of a cloud computer-use run.
import { useState } from "react";
import { Check, Loader2, X } from "lucide-react";
import { useTranslate } from "../../stores/texts";
import { useSessionStore } from "../../stores/session";
import { useToolsStore } from "../../stores/tools";
import { useUIStore } from "../../stores/ui";
import { CuaScreenshot } from "./CuaPanel";
import {
  FINAL_STATUS,
  latestShotIndex,
  liveStateShown,
  runningIndex,
  timelineHeader,
  timelineOf,
  type TimelineState,
} from "../../stores/cuaTimeline";
import "./cuaExtra.css";

export function CuaTimelineView({ state }: { state: TimelineState }) {
  const t = useTranslate();
  const [open, setOpen] = useState<Record<string, boolean>>({});
  const latest = latestShotIndex(state.goals);
  const running = runningIndex(state.goals);
  const header = timelineHeader(state);
  const shot = (src: string) => <CuaScreenshot src={src} />;
  return (
    <div className="cua-timeline" data-testid="cua-timeline">
      {header && <div className="cua-timeline-head">{header}</div>}
      {state.statusText && <div className="cua-timeline-status">{state.statusText}</div>}
      <ol className="cua-timeline-goals">
        {state.goals.map((g, i) => {
          const isRunning = i === running && g.status === "running";
          const showOpen = i === latest && isRunning;
          return (
            <li
              key={g.id}
              className={i === running - 1 ? "cua-goal dashed" : "cua-goal"}
              data-testid="cua-timeline-goal"
              data-status={g.status}
            >
              <span className="cua-goal-icon">
                {g.status === "success" ? (
                  <Check size={14} />
                ) : g.status === "failed" ? (
                  <X size={14} />
                ) : (
                  <Loader2 size={14} className="spin" />
                )}
              </span>
              <div className="cua-goal-body">
                <div>{g.goal}</div>
                {isRunning && g.currentAction && <div className="muted">{g.currentAction}</div>}
                {g.screenshotUrl && showOpen && (
                  <div>
                    <div className="muted">{t("message.cuaTimeline.latestScreenshot")}</div>
                    {shot(g.screenshotUrl)}
                  </div>
                )}
                {g.screenshotUrl && !showOpen && (
                  <div>
                    <button
                      type="button"
                      className="link-button"
                      data-testid="cua-timeline-toggle"
                      onClick={() => setOpen({ ...open, [g.id]: !open[g.id] })}
                    >
                      {t(open[g.id] ? "message.cuaTimeline.hideScreenshot" : "message.cuaTimeline.viewScreenshot")}
                    </button>
                    {i === latest && <span className="badge">{t("message.cuaTimeline.latest")}</span>}
                    {open[g.id] && shot(g.screenshotUrl)}
                  </div>
                )}
              </div>
            </li>
          );
        })}
      </ol>
      {FINAL_STATUS.includes(state.statusText) && state.resultText && (
        <div className="cua-timeline-result">{state.resultText}</div>
      )}
    </div>
  );
}

/** A stored message's timeline snapshot. */
export function StoredCuaTimeline({ snapshot }: { snapshot: unknown }) {
  const state = timelineOf(snapshot);
  return state ? <CuaTimelineView state={state} /> : null;
}

/** The cloud run of the active session, below its messages, unless already stored. */
export function LiveCuaTimeline({ sessionId }: { sessionId: string }) {
  const mode = useUIStore((s) => s.activeMode);
  const provider = useUIStore((s) => s.cuaProvider);
  const live = useToolsStore((s) => s.cuaLiveStates[sessionId]);
  const messages = useSessionStore((s) => s.messages[sessionId]);
  if (mode !== "cua" || provider !== "saas") return null;
  const state = timelineOf(live);
  if (!state) return null;
  const stored = (messages ?? []).map((m) => timelineOf(m.cuaTimeline)).filter((x): x is TimelineState => !!x);
  return liveStateShown(state, stored) ? <CuaTimelineView state={state} /> : null;
}

/**
 * A local run's progress line as a streaming assistant item below the messages, while no cloud
 * run shows its own timeline; the cursor stops while the run waits for the user.
 */
export function CuaLiveProgress({ sessionId }: { sessionId: string }) {
  const mode = useUIStore((s) => s.activeMode);
  const provider = useUIStore((s) => s.cuaProvider);
  const progress = useToolsStore((s) => s.cuaProgress);
  const live = useToolsStore((s) => s.cuaLiveStates[sessionId]);
  const waiting = useToolsStore((s) => {
    const w = s.cuaWaitInterventions[sessionId] as { resolved?: string } | undefined;
    return !!w && !w.resolved;
  });
  if (mode !== "cua" || !progress) return null;
  if (provider === "saas" && timelineOf(live)) return null;
  return (
    <div className="message assistant" data-testid="cua-progress-live" data-message-id="cua_progress_live">
      <div className="message-text">
        {progress}
        {!waiting && <span className="cursor" aria-hidden="true" />}
      </div>
    </div>
  );
}
