// The demo tour after the wizard: a dialog of first tasks suggested for the user's profession,
// and, while the chosen task runs, a narration strip above the composer.
import { useEffect, useRef, useState } from "react";
import { X } from "lucide-react";
import { invokeCommand } from "../../transport/invoke";
import { useTranslate } from "../../stores/texts";
import { useSessionStore } from "../../stores/session";
import { makeRequestId, useTourTaskStore } from "../../stores/suggestions";
import { useUIStore } from "../../stores/ui";
import { catalogTasks, professionOf, tourSeeds, type DemoTask } from "./catalog";
import { narrationKey } from "./narration";
import { startDemoTask, TaskCard } from "./OnboardingWizard";
import { useResetOn } from "../hooks";

export const TOUR_TIMEOUT_MS = 25000;

const template = (t: DemoTask) => ({
  id: t.id,
  icon: t.icon,
  title: t.title,
  description: t.description,
  prompt: t.prompt,
  capability_tags: t.capability_tags,
});

export function DemoTourModal() {
  const t = useTranslate();
  const onboarded = useUIStore((s) => s.onboarded);
  const phase = useUIStore((s) => s.tourPhase);
  const lang = useUIStore((s) => s.language);
  const profile = useUIStore((s) => s.userProfile);
  const tasks = useTourTaskStore((s) => s.tasks);
  const loading = useTourTaskStore((s) => s.loading);
  const error = useTourTaskStore((s) => s.error);
  const [useDefaults, setUseDefaults] = useState(false);
  const shown = onboarded && (phase === "pending" || phase === "picking");
  const profession = professionOf(profile);
  const seeds = tourSeeds(profession?.id, lang);
  const professionId = profession?.id;
  const latest = useRef<string | null>(null);
  // Each new request for tasks (below) starts without the default tasks chosen.
  useResetOn([shown, lang, professionId], () => {
    if (shown) setUseDefaults(false);
  });

  useEffect(() => {
    if (shown && phase === "pending") useUIStore.getState().setTourPhase("picking");
  }, [shown, phase]);

  useEffect(() => {
    if (!shown) return;
    // A new profile object with the same profession asks for nothing new.
    const profession = professionOf(useUIStore.getState().userProfile);
    const seeds = tourSeeds(profession?.id, lang);
    const requestId = makeRequestId("tour");
    latest.current = requestId;
    const store = useTourTaskStore.getState();
    store.setTasks([]);
    store.setLoading(true, requestId);
    const generate = profession?.id === "other";
    const templates = generate
      ? catalogTasks(lang)
          .filter((x) => x.reliability === "high")
          .slice(0, 8)
      : seeds;
    invokeCommand("suggest_tour_tasks", {
      profession: profession ?? null,
      nickname: "",
      lang,
      templates: templates.map(template),
      mode: generate ? "generate" : "seed",
      requestId,
    }).catch((e: unknown) => {
      console.warn("[DemoTourModal] suggestTourTasks invoke failed:", e);
      if (latest.current === requestId) useTourTaskStore.getState().setError(String(e));
    });
    const timer = setTimeout(() => {
      const s = useTourTaskStore.getState();
      if (latest.current === requestId && s.loading && s.tasks.length === 0) s.setError("timeout");
    }, TOUR_TIMEOUT_MS);
    return () => clearTimeout(timer);
  }, [shown, lang, professionId]);

  if (!shown) return null;
  const failed = !loading && tasks.length === 0 && !!error && !useDefaults;
  const cards = (tasks.length ? tasks : seeds).slice(0, 3);
  const pick = (task: DemoTask) => {
    useUIStore.getState().setTourPhase("executing");
    startDemoTask(task);
  };
  return (
    <div className="demo-tour-veil">
      <div className="demo-tour" role="dialog" aria-modal="true" data-testid="demo-tour">
        <div className="onboarding-icon big">✨</div>
        <h2>{t("demoTour.title")}</h2>
        <p className="muted">{loading && tasks.length === 0 ? t("demoTour.loading") : t("demoTour.subtitle")}</p>
        {failed ? (
          <div data-testid="demo-tour-failed">
            <div>⚠️ {t("demoTour.failedTitle")}</div>
            <p className="muted">{t("demoTour.failedDesc")}</p>
            <code>{error}</code>
            {seeds.length > 0 && (
              <button type="button" className="secondary-button" onClick={() => setUseDefaults(true)}>
                {t("demoTour.useDefaults")}
              </button>
            )}
          </div>
        ) : (
          <div className="onboarding-tiles">
            {cards.map((task) => (
              <TaskCard key={task.id} task={task} onPick={() => pick(task)} />
            ))}
          </div>
        )}
        <div className="onboarding-actions">
          <button type="button" className="link-button" onClick={() => useUIStore.getState().setTourPhase("completed")}>
            {t("demoTour.custom")}
          </button>
          <button
            type="button"
            className="link-button"
            data-testid="demo-tour-skip"
            onClick={() => useUIStore.getState().setTourPhase("skipped")}
          >
            {t("demoTour.skip")}
          </button>
        </div>
      </div>
    </div>
  );
}

/** The strip above the composer while a demonstration task runs. */
export function TourNarration({ sessionId }: { sessionId: string | null }) {
  const t = useTranslate();
  const phase = useUIStore((s) => s.tourPhase);
  const lang = useUIStore((s) => s.language);
  const taskId = useTourTaskStore((s) => s.executingTaskId);
  const startedAt = useTourTaskStore((s) => s.executingStartedAt);
  const dismissed = useTourTaskStore((s) => s.narrationDismissed);
  const streaming = useSessionStore((s) => (sessionId ? s.streaming[sessionId] : undefined));
  const [now, setNow] = useState(Date.now);
  const seen = useRef(false);

  useEffect(() => {
    if (phase !== "executing") return;
    const timer = setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(timer);
  }, [phase]);

  // Once the session has streamed and then stopped, the run is over.
  const isStreaming = !!streaming;
  useEffect(() => {
    if (phase !== "executing") {
      seen.current = false;
      return;
    }
    if (isStreaming) seen.current = true;
    else if (seen.current) {
      seen.current = false;
      useTourTaskStore.getState().stopExecuting();
      useUIStore.getState().setTourPhase("completed");
    }
  }, [phase, isStreaming]);

  if (phase !== "executing" || dismissed) return null;
  const task = taskId ? catalogTasks(lang).find((x) => x.id === taskId) : undefined;
  const calls = streaming?.toolCalls ?? [];
  const newest = calls.length ? calls[calls.length - 1].name : null;
  const seconds = startedAt ? Math.max(0, Math.floor((now - startedAt) / 1000)) : 0;
  return (
    <div className="tour-narration" data-testid="tour-narration">
      {task && <strong>{task.title}</strong>}
      <span data-testid="tour-narration-line">{t(narrationKey(newest))}</span>
      <span className="muted">{seconds}s</span>
      <span className="spacer" />
      <button
        type="button"
        className="link-button"
        onClick={() => {
          useTourTaskStore.getState().stopExecuting();
          useUIStore.getState().setTourPhase("skipped");
        }}
      >
        {t("demoTour.skip")}
      </button>
      <button
        type="button"
        className="icon-button"
        aria-label={t("narration.dismiss")}
        title={t("narration.dismiss")}
        onClick={() => useTourTaskStore.getState().dismissNarration()}
      >
        <X size={12} />
      </button>
    </div>
  );
}
