// The first-run wizard: language, profession, personality, work folder and a first task, one
// step at a time over the whole window. It is shown once: finishing or skipping marks the
// user as onboarded.
import { useEffect, useRef, useState } from "react";
import { FolderOpen, FolderPlus, Search } from "lucide-react";
import { invokeCommand } from "../../transport/invoke";
import { shellHelpers, shellInvoke } from "../../transport/shell";
import { useTranslate } from "../../stores/texts";
import { useTourTaskStore } from "../../stores/suggestions";
import { useUIStore, writeSoul, type Language } from "../../stores/ui";
import { windowFitter } from "../auth/gateWindow";
import { PERSONALITY_PRESETS, PROFESSIONS, SOUL_MAX, professionOf, wizardDemoTasks, type DemoTask } from "./catalog";
import { finishOnboarding, WIZARD_STEPS, type TourResult, type WizardStep } from "./finish";
import { ScanningCard } from "./UnderstandUserOverlay";
import { applyPick, candidateReason, scanFolders, smartPick, type Candidate, type FolderChoice } from "./workspacePick";
import "./onboarding.css";

const wizardWindow = windowFitter({ width: 900, height: 660 });

export function OnboardingWizard({ covered = false }: { covered?: boolean }) {
  const t = useTranslate();
  const [step, setStep] = useState<WizardStep>("language");
  const [scanning, setScanning] = useState(false);
  useEffect(() => {
    void wizardWindow.fit();
    return () => void wizardWindow.restore();
  }, []);
  // The sign-in gate sized the window while it covered the wizard: take the wizard's size back.
  const wasCovered = useRef(covered);
  useEffect(() => {
    if (wasCovered.current && !covered) void wizardWindow.fit();
    wasCovered.current = covered;
  }, [covered]);
  const index = WIZARD_STEPS.indexOf(step);
  const next = () => setStep(WIZARD_STEPS[Math.min(index + 1, WIZARD_STEPS.length - 1)]);
  const finish = (result: TourResult) => void finishOnboarding(step, result);
  const skipLabel =
    step === "language"
      ? "onboarding.skip"
      : step === "demo"
        ? "onboarding.startDirectly"
        : "onboarding.skipSelectedLanguage";
  return (
    <div className="onboarding" role="dialog" aria-modal="true" data-testid="onboarding-wizard" data-step={step}>
      <div className="onboarding-drag" data-halvon-drag-region="true" />
      {!scanning && (
        <div className="onboarding-top">
          {index > 0 ? (
            <button
              type="button"
              className="link-button"
              data-testid="onboarding-back"
              onClick={() => setStep(WIZARD_STEPS[index - 1])}
            >
              ‹ {t("onboarding.back")}
            </button>
          ) : (
            <span />
          )}
          <span className="onboarding-welcome">{t("onboarding.welcomeHeader")}</span>
          <button
            type="button"
            className="link-button"
            data-testid="onboarding-skip"
            onClick={() => finish(step === "demo" ? "completed" : "skipped")}
          >
            {t(skipLabel)}
          </button>
        </div>
      )}
      <div className="onboarding-body">
        {step === "language" && <LanguageStep onDone={next} />}
        {step === "profession" && <ProfessionStep onDone={next} />}
        {step === "personality" && <PersonalityStep onDone={next} />}
        {step === "workspace" && <WorkspaceStep onDone={next} onScanning={setScanning} />}
        {step === "demo" && (
          <DemoStep onPick={(task) => void finishOnboarding("demo", "executing").then(() => startDemoTask(task))} />
        )}
      </div>
    </div>
  );
}

function LanguageStep({ onDone }: { onDone(): void }) {
  const t = useTranslate();
  const current = useUIStore((s) => s.language);
  const [hover, setHover] = useState<Language>(current);
  const choose = (lang: Language) => {
    useUIStore.getState().setLanguage(lang);
    void shellInvoke("set_config", { key: "language", value: lang }).catch(() => undefined);
    onDone();
  };
  const tiles: { lang: Language; name: string; search: string }[] = [
    { lang: "zh", name: "中文", search: "默认搜索：百度" },
    { lang: "en", name: "English", search: "Default Search: DuckDuckGo" },
  ];
  return (
    <div className="onboarding-step">
      <h1>{t("onboarding.language.header")}</h1>
      <div className="onboarding-tiles">
        {tiles.map((x) => (
          <button
            key={x.lang}
            type="button"
            className={hover === x.lang ? "onboarding-tile active" : "onboarding-tile"}
            data-testid={`onboarding-language-${x.lang}`}
            onMouseEnter={() => setHover(x.lang)}
            onClick={() => choose(x.lang)}
          >
            <strong>{x.name}</strong>
            <span className="muted">{x.search}</span>
          </button>
        ))}
      </div>
      <p className="onboarding-foot muted">
        登录后会自动创建并同步共享API Key，无需手动配置。
        <br />
        Your shared Halvon API key will be created automatically after sign-in.
      </p>
    </div>
  );
}

function ProfessionStep({ onDone }: { onDone(): void }) {
  const t = useTranslate();
  const [hover, setHover] = useState("office_worker");
  const [otherOpen, setOtherOpen] = useState(false);
  const [custom, setCustom] = useState("");
  const pick = (id: string) => {
    if (id === "other") {
      setOtherOpen(true);
      return;
    }
    useUIStore.getState().setProfession({ id, custom: null });
    onDone();
  };
  const submitOther = () => {
    if (!custom.trim()) return;
    useUIStore.getState().setProfession({ id: "other", custom: custom.trim() });
    onDone();
  };
  return (
    <div className="onboarding-step">
      <h1>{t("onboarding.step1.header")}</h1>
      <p className="muted">{t("onboarding.step1.sub")}</p>
      <div className="onboarding-grid">
        {PROFESSIONS.map((p) =>
          p.id === "other" && otherOpen ? (
            <div key={p.id} className="onboarding-card active">
              <input
                autoFocus
                data-testid="onboarding-other-input"
                value={custom}
                placeholder={t("onboarding.profession.other.placeholder")}
                onChange={(e) => setCustom(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && !e.nativeEvent.isComposing) submitOther();
                }}
              />
              <button
                type="button"
                className="secondary-button"
                disabled={!custom.trim()}
                data-testid="onboarding-other-continue"
                onClick={submitOther}
              >
                {t("onboarding.profession.other.continue")}
              </button>
            </div>
          ) : (
            <button
              key={p.id}
              type="button"
              className={hover === p.id ? "onboarding-card active" : "onboarding-card"}
              data-testid={`onboarding-profession-${p.id}`}
              onMouseEnter={() => setHover(p.id)}
              onClick={() => pick(p.id)}
            >
              <span className="onboarding-icon">{p.icon}</span>
              <strong>{t(`onboarding.profession.${p.id}.label`)}</strong>
              <span className="muted">{t(`onboarding.profession.${p.id}.example`)}</span>
            </button>
          ),
        )}
      </div>
    </div>
  );
}

function PersonalityStep({ onDone }: { onDone(): void }) {
  const t = useTranslate();
  const lang = useUIStore((s) => s.language);
  const presets = PERSONALITY_PRESETS[lang];
  const [text, setText] = useState(presets[0]);
  const save = () => {
    const value = text.trim();
    writeSoul(value);
    void invokeCommand("soul_write", { text: value }).catch(() => undefined);
    onDone();
  };
  return (
    <div className="onboarding-step">
      <h1>{t("onboarding.personality.header")}</h1>
      <p className="muted">{t("onboarding.personality.sub")}</p>
      <textarea
        className="onboarding-soul"
        data-testid="onboarding-soul"
        maxLength={SOUL_MAX}
        value={text}
        placeholder={presets[0]}
        onChange={(e) => setText(e.target.value.slice(0, SOUL_MAX))}
      />
      <div className="muted onboarding-counter" data-testid="onboarding-soul-count">
        {text.length}/{SOUL_MAX}
      </div>
      <div className="muted">{t("onboarding.personality.ideas")}</div>
      <div className="onboarding-chips">
        {presets.map((p) => (
          <button key={p} type="button" className="chip-button" onClick={() => setText(p)}>
            {p}
          </button>
        ))}
      </div>
      <button
        type="button"
        className="primary-button"
        data-testid="onboarding-soul-save"
        disabled={text.length > SOUL_MAX}
        onClick={save}
      >
        {t("onboarding.personality.save")}
      </button>
    </div>
  );
}

type WorkspaceState =
  | { kind: "choose" }
  | { kind: "scanning"; startedAt: number }
  | { kind: "results"; folders: FolderChoice[] }
  | { kind: "empty" }
  | { kind: "failed"; error: string };

function WorkspaceStep({ onDone, onScanning }: { onDone(): void; onScanning(on: boolean): void }) {
  const t = useTranslate();
  const [state, setState] = useState<WorkspaceState>({ kind: "choose" });
  const [hover, setHover] = useState<"scan" | "create">("scan");
  // Each scan has its own number; cancelling moves it on, so a late answer is dropped.
  const scanSeq = useRef(0);
  useEffect(() => onScanning(state.kind === "scanning"), [state.kind, onScanning]);
  useEffect(() => () => onScanning(false), [onScanning]);

  const choose = (path: string, source: "scan" | "created" | "manual") => {
    useUIStore.getState().setWorkspace({ path, source });
    onDone();
  };
  const scan = async () => {
    const ui = useUIStore.getState();
    const profession = professionOf(ui.userProfile);
    if (!profession) return;
    const seq = ++scanSeq.current;
    setState({ kind: "scanning", startedAt: Date.now() });
    try {
      const candidates = await scanFolders(profession.id, ui.scanCloudFolders);
      if (seq !== scanSeq.current) return;
      if (candidates.length === 0) {
        setState({ kind: "empty" });
        return;
      }
      let folders = candidates.slice(0, 3).map((c: Candidate) => ({
        name: c.name,
        path: c.path,
        reason: candidateReason(c),
      }));
      try {
        const picked = await smartPick(candidates, profession);
        if (seq !== scanSeq.current) return;
        if (picked.results.length) folders = applyPick(candidates, picked.results);
        if (picked.source === "fallback") useUIStore.getState().showToast(t("onboarding.workspace.smart.fallback"));
      } catch {
        // The scanned folders stand on their own when the pick fails.
      }
      if (seq !== scanSeq.current) return;
      setState({ kind: "results", folders });
    } catch (error) {
      if (seq !== scanSeq.current) return;
      console.error("[onboarding] workspace scan failed:", error);
      setState({ kind: "failed", error: error instanceof Error ? error.message : String(error) });
    }
  };
  const cancel = () => {
    scanSeq.current++;
    setState({ kind: "choose" });
  };
  const create = async () => {
    try {
      const path = await shellInvoke("create_workspace_folder");
      if (typeof path !== "string" || !path) throw new Error("no folder path in the answer");
      choose(path, "created");
    } catch (error) {
      console.error("[onboarding] create folder failed:", error);
      useUIStore.getState().showToast(t("onboarding.workspace.createFailed"));
    }
  };
  const browse = async () => {
    try {
      let picked: unknown;
      try {
        picked = await shellInvoke("pick_native_directory", { language: useUIStore.getState().language });
      } catch {
        picked = await shellHelpers()?.dialog?.open?.({ directory: true, multiple: false });
      }
      if (typeof picked === "string" && picked.trim()) choose(picked.trim(), "manual");
    } catch (error) {
      console.error("[onboarding] folder pick failed:", error);
    }
  };
  const others = (
    <div className="onboarding-actions">
      <button type="button" className="secondary-button" data-testid="onboarding-browse" onClick={() => void browse()}>
        <FolderOpen size={14} /> {t("onboarding.workspace.browse")}
      </button>
      <button type="button" className="secondary-button" data-testid="onboarding-create" onClick={() => void create()}>
        <FolderPlus size={14} /> {t("onboarding.workspace.createOnDesktop")}
      </button>
    </div>
  );

  if (state.kind === "scanning") return <ScanningCard startedAt={state.startedAt} onCancel={cancel} />;
  return (
    <div className="onboarding-step">
      <h1>{t("onboarding.step2.header")}</h1>
      <p className="muted">{t("onboarding.step2.sub")}</p>
      {state.kind === "choose" && (
        <div className="onboarding-tiles">
          <button
            type="button"
            className={hover === "scan" ? "onboarding-tile active" : "onboarding-tile"}
            data-testid="onboarding-scan"
            onMouseEnter={() => setHover("scan")}
            onClick={() => void scan()}
          >
            <Search size={18} />
            <strong>{t("onboarding.workspace.scan.title")}</strong>
            <span className="muted">{t("onboarding.workspace.scan.desc")}</span>
          </button>
          <button
            type="button"
            className={hover === "create" ? "onboarding-tile active" : "onboarding-tile"}
            data-testid="onboarding-create-tile"
            onMouseEnter={() => setHover("create")}
            onClick={() => void create()}
          >
            <FolderPlus size={18} />
            <strong>{t("onboarding.workspace.create.title")}</strong>
            <span className="muted">{t("onboarding.workspace.create.desc")}</span>
          </button>
        </div>
      )}
      {state.kind === "results" && (
        <>
          <div className="onboarding-folders">
            {state.folders.map((f) => (
              <button
                key={f.path}
                type="button"
                className="onboarding-card"
                data-testid="onboarding-folder"
                onClick={() => choose(f.path, "scan")}
              >
                <strong>{f.name}</strong>
                <code>{f.path}</code>
                <span className="muted">{f.reason}</span>
              </button>
            ))}
          </div>
          <div className="onboarding-actions">
            <button type="button" className="link-button" onClick={() => void browse()}>
              {t("onboarding.workspace.browseNone")}
            </button>
            <button type="button" className="link-button" onClick={() => void create()}>
              {t("onboarding.workspace.createInstead")}
            </button>
          </div>
        </>
      )}
      {state.kind === "empty" && (
        <div data-testid="onboarding-no-results">
          <p>{t("onboarding.workspace.noResults")}</p>
          <p className="muted" data-testid="onboarding-scan-where">
            {t("onboarding.workspace.lookedIn")}
          </p>
          {others}
        </div>
      )}
      {state.kind === "failed" && (
        <div data-testid="onboarding-scan-failed">
          <p>
            <strong>{t("onboarding.workspace.understandFailed.title")}</strong>
          </p>
          <p className="muted">{t("onboarding.workspace.understandFailed.desc")}</p>
          <code>{state.error}</code>
          <div className="onboarding-actions">
            <button type="button" className="secondary-button" onClick={() => void scan()}>
              {t("onboarding.workspace.understandFailed.retry")}
            </button>
          </div>
          {others}
        </div>
      )}
    </div>
  );
}

function DemoStep({ onPick }: { onPick(task: DemoTask): void }) {
  const t = useTranslate();
  const lang = useUIStore((s) => s.language);
  const tasks = wizardDemoTasks(lang);
  const [hover, setHover] = useState(tasks[0].id);
  return (
    <div className="onboarding-step">
      <div className="onboarding-icon big">✨</div>
      <h1>{t("demoTour.title")}</h1>
      <p className="muted">{t("demoTour.subtitle")}</p>
      <div className="onboarding-tiles">
        {tasks.map((task) => (
          <TaskCard
            key={task.id}
            task={task}
            active={hover === task.id}
            onHover={() => setHover(task.id)}
            onPick={() => onPick(task)}
          />
        ))}
      </div>
    </div>
  );
}

export function TaskCard({
  task,
  active,
  onHover,
  onPick,
}: {
  task: DemoTask;
  active?: boolean;
  onHover?(): void;
  onPick(): void;
}) {
  return (
    <button
      type="button"
      className={active ? "onboarding-tile active" : "onboarding-tile"}
      data-testid="demo-task"
      onMouseEnter={onHover}
      onClick={onPick}
    >
      <span className="onboarding-icon">{task.icon}</span>
      <strong>{task.title}</strong>
      <span className="muted">{task.description}</span>
      <span className="onboarding-tags">
        {task.capability_tags.slice(0, 3).map((tag) => (
          <span key={tag} className="badge">
            {tag}
          </span>
        ))}
      </span>
    </button>
  );
}

/** Starts a demonstration task: Work mode, the task marked running, its prompt sent by the composer. */
export function startDemoTask(task: DemoTask): void {
  const ui = useUIStore.getState();
  if (ui.activeMode !== "cowork") ui.setMode("cowork");
  useTourTaskStore.getState().startExecuting(task.id);
  ui.setPrefillPrompt({ text: task.prompt, autoSend: true, origin: "demoTour" });
}
