// Covers the window until the user has signed in: the loading view, the service-unavailable view
// and the sign-in view, with the environment selector in test builds.
import { useEffect, useRef, useState } from "react";
import { IS_PROD_BUILD, signInGateActive } from "../../platform/buildSettings";
import { useLocalProviderActive } from "../../stores/modelProviders";
import { useUIStore } from "../../stores/ui";
import { AUTH_ENV_SELECTION_LOCKED, type CloudEnvironment } from "../../platform/environments";
import { loadShellApi, type Unlisten } from "../../transport/shell";
import { useTranslate } from "../../stores/texts";
import { fitWindowToGate, GATE_SIZE, restoreWindowAfterGate, settledAfter } from "./gateWindow";
import { ManualLink } from "../links/ManualLink";
import { AUTH_LOGIN_OPEN_FAILED_EVENT, AUTH_LOGIN_URL_EVENT, useLoginWait } from "../../stores/loginWait";
import {
  AUTH_LOGIN_CALLBACK_EVENT,
  AUTH_LOGIN_ERROR_EVENT,
  setLoginMethod,
  useAuthStore,
  type AuthLoginCallbackPayload,
} from "../../stores/auth";

export function EnvironmentSelect(props: {
  selectedEnvKey: string;
  environments: CloudEnvironment[];
  onChange: (key: string) => void;
  label: string;
  listError?: string | null;
}) {
  const t = useTranslate();
  return (
    <div className="auth-env-select">
      <label htmlFor="auth-environment">{props.label}</label>
      <select id="auth-environment" value={props.selectedEnvKey} onChange={(e) => props.onChange(e.target.value)}>
        {props.environments.map((env) => (
          <option key={env.key} value={env.key}>
            {env.label || t(env.labelKey)}
          </option>
        ))}
      </select>
      {props.listError ? (
        <p className="auth-env-error" role="status">
          {t("auth.env.listUnavailable")} ({props.listError})
        </p>
      ) : null}
    </div>
  );
}

function useGateEvents(): void {
  useEffect(() => {
    const s = useAuthStore.getState();
    void s.bootstrap();
    void s.refreshEnvironments();
    const api = loadShellApi();
    if (!api) return;
    const unlisten: Promise<Unlisten>[] = [
      api
        .listen(AUTH_LOGIN_CALLBACK_EVENT, (e) => {
          const payload = (e.payload ?? {}) as Partial<AuthLoginCallbackPayload>;
          setLoginMethod(payload.hasGoogleToken ? "oauth" : "email");
          useLoginWait.getState().end();
          void useAuthStore.getState().handleLoginCallback(payload);
        })
        .catch(() => () => undefined),
      api
        .listen(AUTH_LOGIN_ERROR_EVENT, (e) => {
          const message = (e.payload as { message?: unknown } | null)?.message;
          useLoginWait.getState().end();
          useAuthStore
            .getState()
            .setError(typeof message === "string" && message ? message : "auth.modal.errorFallback");
        })
        .catch(() => () => undefined),
      api
        .listen(AUTH_LOGIN_URL_EVENT, (e) =>
          useLoginWait.getState().linkKnown((e.payload as { loginUrl?: unknown } | null)?.loginUrl),
        )
        .catch(() => () => undefined),
      api
        .listen(AUTH_LOGIN_OPEN_FAILED_EVENT, (e) => {
          const p = (e.payload ?? {}) as { loginUrl?: unknown; message?: unknown };
          useLoginWait.getState().openFailed(p.loginUrl, p.message);
        })
        .catch(() => () => undefined),
    ];
    return () => {
      for (const u of unlisten) void u.then((f) => f());
    };
  }, []);
}

// From "Log in" until the browser comes back: the link to open by hand, why no browser came up
// (when that is known) and a way out.
function LoginWaitCard() {
  const t = useTranslate();
  const loginUrl = useLoginWait((s) => s.loginUrl);
  const openError = useLoginWait((s) => s.openError);
  return (
    <div className="gate-card" data-testid="signin-wait">
      <div className="spinner" aria-hidden="true" />
      <h1>{t("auth.wait.title")}</h1>
      <p>{t("auth.wait.desc")}</p>
      {loginUrl ? (
        <ManualLink
          url={loginUrl}
          error={openError ? t("auth.wait.openFailed", { cause: openError }) : null}
          onOpenAgain={() => void useLoginWait.getState().openAgain()}
          testId="signin-wait-link"
        />
      ) : null}
      <button
        type="button"
        className="btn"
        data-testid="signin-wait-cancel"
        onClick={() => void useLoginWait.getState().cancel()}
      >
        {t("auth.wait.cancel")}
      </button>
    </div>
  );
}

export function SignInGate() {
  const t = useTranslate();
  const phase = useAuthStore((s) => s.phase);
  const error = useAuthStore((s) => s.error);
  const loginErrorVisible = useAuthStore((s) => s.loginErrorVisible);
  const selectedEnvKey = useAuthStore((s) => s.selectedEnvKey);
  const environments = useAuthStore((s) => s.environments);
  const environmentsError = useAuthStore((s) => s.environmentsError);
  const keyringWaiting = useAuthStore((s) => s.keyringWaiting);
  const waitingForBrowser = useLoginWait((s) => s.active);
  useGateEvents();
  // A user with their own model endpoint (test builds) works without a cloud account.
  const ownProvider = useLocalProviderActive();
  const visible = signInGateActive() && phase !== "authenticated" && !(ownProvider && !IS_PROD_BUILD);
  // The window is small while the gate shows, and returns to its size when it goes.
  const shown = useRef(false);
  // The buttons show once the window has the gate's size, so that the resize never moves one away
  // from a press.
  const [sized, setSized] = useState(false);
  useEffect(() => {
    if (visible && !shown.current) {
      shown.current = true;
      setSized(false);
      void settledAfter(fitWindowToGate(), GATE_SIZE).then(() => setSized(shown.current));
    } else if (!visible && shown.current) {
      shown.current = false;
      void restoreWindowAfterGate();
    }
  }, [visible]);
  if (!visible) return null;

  const selector =
    !AUTH_ENV_SELECTION_LOCKED && (environments.length > 0 || environmentsError) ? (
      <EnvironmentSelect
        selectedEnvKey={selectedEnvKey}
        environments={environments}
        onChange={(key) => void useAuthStore.getState().setSelectedEnv(key)}
        label={t("auth.modal.environment")}
        listError={environmentsError}
      />
    ) : null;

  let body;
  if (phase === "checking") {
    body = (
      <div className="gate-card" data-testid="signin-gate-checking">
        <div className="spinner" aria-hidden="true" />
        <h1>{t("auth.loading.title")}</h1>
        <p>{t("auth.loading.desc")}</p>
        {keyringWaiting ? (
          <p className="gate-hint" role="status" data-testid="signin-gate-keyring">
            {t("auth.loading.keyring")}
          </p>
        ) : null}
      </div>
    );
  } else if (phase === "session-unavailable") {
    body = (
      <div className="gate-card" data-testid="signin-gate-unavailable">
        {selector}
        <h1>{t("auth.sessionUnavailable.title")}</h1>
        <p>{t("auth.sessionUnavailable.desc")}</p>
        {error ? <p className="gate-error-text">{error.startsWith("auth.") ? t(error) : error}</p> : null}
        <button type="button" className="btn primary" onClick={() => void useAuthStore.getState().retry()}>
          {t("auth.sessionUnavailable.retry")}
        </button>
      </div>
    );
  } else if (waitingForBrowser && phase === "unauthenticated") {
    body = <LoginWaitCard />;
  } else {
    body = (
      <div className="gate-card" data-testid="signin-gate-login">
        {selector}
        <h1>{t("auth.gate.title")}</h1>
        <p>{t("auth.modal.subtitle")}</p>
        {loginErrorVisible && error ? (
          <div className="gate-error" role="alert" data-testid="signin-gate-error">
            <strong>{t("auth.modal.errorTitle")}</strong>
            <span>{t("auth.modal.errorDetail")}</span>
          </div>
        ) : null}
        <button
          type="button"
          className="btn primary"
          data-testid="signin-login"
          onClick={() =>
            void useAuthStore
              .getState()
              .openLogin()
              .catch((e: unknown) => {
                useLoginWait.getState().end();
                useAuthStore
                  .getState()
                  .setError(e instanceof Error && e.message ? e.message : "auth.modal.errorFallback");
              })
          }
        >
          {t("auth.modal.login")}
        </button>
      </div>
    );
  }
  return (
    <div className="gate" data-testid="signin-gate" data-phase={phase}>
      <div className="gate-column" style={sized ? undefined : { visibility: "hidden" }}>
        {body}
        {/* Test builds: no cloud account needed with an OpenAI-compatible endpoint of one's own. */}
        {!IS_PROD_BUILD && phase !== "checking" && (
          <button
            type="button"
            className="btn link"
            data-testid="signin-own-endpoint"
            onClick={() => useUIStore.getState().openSettings("modelConfig")}
          >
            {t("settings.ownEndpoint")}
          </button>
        )}
      </div>
    </div>
  );
}
