// The page's root: the three-column layout, the overlays and the start-up effects.
import { useEffect, useRef, useState } from "react";
import { FolderPlus, Loader2 } from "lucide-react";
import { useSidecar } from "../../sync/router";
import { useTranslate } from "../../stores/texts";
import { isHiddenMessage, type Message } from "../../stores/messages";
import { useEngineConfigStore } from "../../stores/engineConfig";
import { findSession, useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { SuggestionsStrip } from "../../views/suggestions/SuggestionsStrip";
import { PlanEditor, WaitInterventionCard } from "../../views/cua/CuaPanel";
import { MessageList } from "../../views/conversation/MessageList";
import { LeftSidebar } from "../../views/sidebar/LeftSidebar";
import { IS_PROD_BUILD } from "../../platform/buildSettings";
import { AppErrorBoundary } from "./ErrorBoundary";
import {
  useGlobalShortcuts,
  useModeSwitchSync,
  useNativeLanguage,
  useRecoveryNotice,
  useThemeSync,
  useUpdateScheduler,
} from "./hooks";
import { ChangesPersistenceNotice, ResumeDialog, ToastHost, TurnErrorBar } from "./Overlays";
import { PhoneBindingDialog } from "../../views/auth/PhoneBindingDialog";
import { SignInGate } from "../../views/auth/SignInGate";
import { TitleBar } from "./TitleBar";
import { TooltipLayer } from "./TooltipLayer";
import { useOneFullPage } from "./fullPages";
import { UpdateDialog } from "../../views/update/UpdateDialog";
import { AppDialogHost } from "../../views/dialogs/AppDialogHost";
import { PermissionBar } from "../../views/approvals/PermissionBar";
import { QuestionBar } from "../../views/approvals/QuestionBar";
import { AgentStatusLine } from "../../views/approvals/AgentStatusLine";
import { useApprovalStore } from "../../stores/approvals";
import { StorageMigrationOverlay } from "./Migration";
import { LeftResizeHandle } from "./ResizeHandle";
import { RightSidebar } from "../../views/rightSidebar/RightSidebar";
import { DiffModal } from "../../views/changes/DiffModal";
import { McpServersDialog } from "../../views/mcp/McpServersDialog";
import { JobsDialog } from "../../views/jobs/JobsDialog";
import { McpApprovalDialog, McpOAuthDialog } from "../../views/mcp/McpApprovalDialog";
import { PlanBar, usePlanProposal } from "../../views/approvals/PlanBar";
import { loadPersistedChanges } from "../../stores/changes";
import { NotificationCenter } from "../../views/inbox/NotificationCenter";
import { AccountPages, useAccountPagesStore } from "../../views/accountPages/AccountPages";
import { useAuthStore } from "../../stores/auth";
import { signInGateActive } from "../../platform/buildSettings";
import { OnboardingWizard } from "../../views/onboarding/OnboardingWizard";
import { DemoTourModal, TourNarration } from "../../views/onboarding/DemoTour";
import { UnderstandUserOverlay } from "../../views/onboarding/UnderstandUserOverlay";
import { SettingsScreen } from "../../views/settings/SettingsScreen";
import {
  TemplateEditor,
  TemplateSpacePage,
  useTemplateLoads,
  useTemplateSpaceShown,
} from "../../views/templates/TemplateRoot";
import { ComposerOrTemplateForm } from "../../views/templates/TemplateForm";
import { CreationBar } from "../../views/templates/TemplateStartCard";

export function hasVisibleContent(m: Message): boolean {
  if (m.uiOnly || isHiddenMessage(m)) return false;
  return !!(
    (typeof m.content === "string" && m.content.trim()) ||
    m.thinking ||
    m.toolCalls?.length ||
    m.toolResults?.length ||
    m.changes?.length ||
    m.attachments?.length ||
    m.cuaTimeline
  );
}

/** Shown on the first screen when the engine has no model to talk to. */
function ModelSetupNotice() {
  const t = useTranslate();
  const configured = useEngineConfigStore((s) => s.modelConfigured);
  if (configured !== false) return null;
  return (
    <div className="model-setup" role="note" data-testid="model-setup">
      <strong>{t("modelSetup.title")}</strong>
      <p>{t("modelSetup.desc")}</p>
      <code>{t("modelSetup.command")}</code>
      <p className="muted">{t("modelSetup.readme")}</p>
    </div>
  );
}

function Welcome() {
  const t = useTranslate();
  const mode = useUIStore((s) => s.activeMode);
  const workDir = useUIStore((s) => s.workDir);
  const hasSessions = useSessionStore((s) => s.sessions[mode].length > 0);
  const header = mode === "cowork" ? "welcome.cowork.personalized.header" : "welcome." + mode;
  const line = mode === "cowork" ? "welcome.cowork.personalized.office_worker" : "welcome." + mode + ".desc";
  return (
    <div className="welcome" data-testid="welcome">
      <h1>{t(header)}</h1>
      <p>{t(line)}</p>
      <ModelSetupNotice />
      {mode === "cua" && <p className="muted">{t("welcome.cuaWarmup")}</p>}
      {(mode === "cowork" || mode === "code") && !workDir && !hasSessions && (
        <button
          type="button"
          className="secondary-button"
          onClick={() => window.dispatchEvent(new Event("halvon:add-new-workdir"))}
        >
          <FolderPlus size={14} /> {t("welcome.addProject")}
        </button>
      )}
    </div>
  );
}

/** At most one bar: a permission request first, then a question, else the turn's error banner. */
function ApprovalBars({ sessionId }: { sessionId: string | null }) {
  const inScope = (x: { sessionId?: string }) => (!!sessionId && x.sessionId === sessionId) || !x.sessionId;
  const hasPermission = useApprovalStore((s) => s.pendingPermissions.some(inScope));
  const hasQuestion = useApprovalStore((s) => s.pendingQuestions.some(inScope));
  const mode = useUIStore((s) => s.activeMode);
  const plan = usePlanProposal(sessionId);
  if (hasPermission) return <PermissionBar sessionId={sessionId} />;
  if (hasQuestion) return <QuestionBar sessionId={sessionId} />;
  if (plan && sessionId && mode !== "cua") return <PlanBar sessionId={sessionId} />;
  return sessionId ? <TurnErrorBar sessionId={sessionId} /> : null;
}

function SessionContent() {
  const centerOpen = useUIStore((s) => s.notificationCenterOpen);
  const accountPage = useAccountPagesStore((s) => s.page);
  if (centerOpen)
    return (
      <main className="session-content cloud-page">
        <NotificationCenter />
      </main>
    );
  if (accountPage)
    return (
      <main className="session-content cloud-page">
        <AccountPages />
      </main>
    );
  return <ConversationContent />;
}

function ConversationContent() {
  const t = useTranslate();
  const mode = useUIStore((s) => s.activeMode);
  const sessionId = useSessionStore((s) => s.activeSessionId[mode]);
  // A session with history that has not arrived yet is loading, not empty: the welcome screen
  // would flash before the history appears.
  const loading = useSessionStore((s) => {
    if (!sessionId) return false;
    if (s.loadingSessions[sessionId]) return true;
    const count = findSession(sessionId, s)?.messageCount ?? 0;
    return count > 0 && s.messages[sessionId] === undefined;
  });
  const hasContent = useSessionStore(
    (s) => !!sessionId && (!!s.streaming[sessionId] || (s.messages[sessionId] ?? []).some(hasVisibleContent)),
  );
  return (
    <main className="session-content" data-testid="session-content">
      <ChangesPersistenceNotice />
      {sessionId && hasContent ? (
        <MessageList sessionId={sessionId} />
      ) : loading ? (
        <div className="centered">
          <Loader2 className="spin" /> {t("session.loading")}
        </div>
      ) : (
        <Welcome />
      )}
      <div className="controls-strip">
        <AgentStatusLine sessionId={sessionId} />
        <ApprovalBars sessionId={sessionId} />
        <WaitInterventionCard sessionId={sessionId} />
        <PlanEditor sessionId={sessionId} />
        <TourNarration sessionId={sessionId} />
        <SuggestionsStrip />
        <CreationBar sessionId={sessionId} />
        <ComposerOrTemplateForm />
      </div>
      <ResumeDialog />
    </main>
  );
}

function MainLayout() {
  const leftOpen = useUIStore((s) => s.leftSidebarOpen);
  const rightOpen = useUIStore((s) => s.rightSidebarOpen && (s.activeMode === "cowork" || s.activeMode === "code"));
  const settingsOpen = useUIStore((s) => s.settingsOpen);
  const templateSpace = useTemplateSpaceShown();
  useGlobalShortcuts();
  useModeSwitchSync();
  useTemplateLoads();
  useOneFullPage();
  return (
    <div className="main-layout">
      <TitleBar />
      <div className="columns">
        {leftOpen && <LeftSidebar />}
        {leftOpen && <LeftResizeHandle />}
        {templateSpace ? <TemplateSpacePage /> : <SessionContent />}
        {rightOpen && !settingsOpen && <RightSidebar />}
      </div>
    </div>
  );
}

/**
 * The first-run wizard, once signed in, until the user has finished or skipped it. A later
 * sign-in check (the gate shows over the wizard meanwhile) keeps the wizard where it was.
 */
function FirstRun() {
  const signedIn = useAuthStore((s) => s.phase === "authenticated");
  const onboarded = useUIStore((s) => s.onboarded);
  const [armed, setArmed] = useState(false);
  if (signedIn && !onboarded && !armed) setArmed(true);
  if (!signInGateActive() || !armed || onboarded) return null;
  return <OnboardingWizard covered={!signedIn} />;
}

function Root() {
  useThemeSync();
  useSidecar();
  useUpdateScheduler();
  useNativeLanguage();
  useRecoveryNotice();
  const pinged = useRef(false);
  useEffect(() => {
    if (pinged.current) return;
    pinged.current = true;
    void loadPersistedChanges();
    if (IS_PROD_BUILD) {
      const block = (e: Event) => e.preventDefault();
      window.addEventListener("contextmenu", block);
      return () => window.removeEventListener("contextmenu", block);
    }
  }, []);
  return (
    <>
      <MainLayout />
      <SignInGate />
      <FirstRun />
      <DemoTourModal />
      <UnderstandUserOverlay />
      <SettingsScreen />
      <PhoneBindingDialog />
      <ToastHost />
      <UpdateDialog />
      <StorageMigrationOverlay />
      <DiffModal />
      <TemplateEditor />
      <McpServersDialog />
      <JobsDialog />
      <McpApprovalDialog />
      <McpOAuthDialog />
      <AppDialogHost />
      <TooltipLayer />
    </>
  );
}

export function App() {
  return (
    <AppErrorBoundary>
      <Root />
    </AppErrorBoundary>
  );
}
