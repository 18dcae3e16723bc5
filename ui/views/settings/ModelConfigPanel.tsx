// "Model Config": the built-in model routing (read-only) and the user's own OpenAI-compatible
// providers: add, test with the native API test, use, stop using, delete. Keys go to the keyring.
import { useEffect, useRef, useState } from "react";
import { appLogger } from "../../platform/logger";
import { setEngineConfig, syncAuthState } from "../../sync/engineSync";
import { writeStorage } from "../../platform/storage";
import { invokeCommand } from "../../transport/invoke";
import { useTranslate } from "../../stores/texts";
import { trackEvent } from "../../sync/analytics";
import { getAuthSidecarSnapshot, useAuthStore } from "../../stores/auth";
import { apiKeyOwnerId, getManagedApiKey, getManagedPlatformBaseUrl } from "../../stores/credentials";
import { displayModelLabel, getModelModeConfig, getSelectedModel } from "../../stores/models";
import {
  apiKeyFormError,
  maskKey,
  normalizeBaseUrl,
  providerKey,
  releaseActiveProvider,
  useModelProviders,
  type ProviderRow,
} from "../../stores/modelProviders";
import { useUIStore } from "../../stores/ui";
import { useEngineConfigStore, type EngineEndpoint } from "../../stores/engineConfig";

const log = appLogger.child({ component: "settings" });

/** The app mode a routing module serves, named in the page's language. */
const MODE_OF_MODULE: Record<string, string> = { chat: "mode.chat", work: "mode.cowork", code: "mode.code" };

/** The models the built-in routing uses, each once, in the order the modes name them. */
function builtInModels(): string[] {
  return [...new Set(getModelModeConfig().modules.flatMap((m) => m.rows.map((r) => r.modelId)))];
}

// Each row's latest test, counted: a row's fields or key may change while a test of them is still
// out, and only the latest test of what the row now holds may say how it went.
const rowTests = new Map<string, number>();

/** Whatever test of the row is still out now tests what the row no longer holds. */
function forgetRowTests(id: string): number {
  const latest = (rowTests.get(id) ?? 0) + 1;
  rowTests.set(id, latest);
  return latest;
}

/**
 * Tests a row against its endpoint; the outcome is stored with the row, unless the row changed
 * meanwhile (another test of it answers for it then, and this one answers false).
 */
export async function testProviderRow(id: string, language: string, t: (k: string) => string): Promise<boolean> {
  const mine = forgetRowTests(id);
  const latest = () => rowTests.get(id) === mine;
  const store = useModelProviders.getState();
  const row = store.rows.find((r) => r.id === id);
  if (!row) return false;
  const baseUrl = normalizeBaseUrl(row.baseUrl);
  const key = await providerKey(id);
  if (!latest()) return false;
  const fail = (message: string) => {
    if (latest()) useModelProviders.getState().updateRow(id, { testStatus: "error", testMessage: message });
    return false;
  };
  // The key may stay empty: a local server needs none.
  if (!row.baseUrl.trim()) return fail(t("settings.model.required"));
  if (!baseUrl) return fail(t("settings.model.badUrl"));
  if (!row.model.trim()) return fail(t("settings.model.needModel"));
  if (!key.trim()) {
    // The native test treats a missing key as the endpoint refusing it, so a keyless row is not
    // sent there: it is taken as a local server's and said to be untested, not passed.
    store.updateRow(id, { testStatus: "success", testMessage: t("settings.model.keyless") });
    log.info("settings.test_api.keyless", "A provider without a key is used untested", {
      data: { route: id, baseUrl, model: row.model.trim() },
    });
    return true;
  }
  store.updateRow(id, { testStatus: "testing", testMessage: "" });
  log.info("settings.test_api.start", "Testing a model provider", {
    data: { route: id, baseUrl, model: row.model.trim(), keyLength: key.length },
  });
  try {
    await invokeCommand("test_api", { apiKey: key, baseUrl, model: row.model.trim(), language });
    if (!latest()) return false;
    useModelProviders.getState().updateRow(id, { testStatus: "success", testMessage: t("settings.model.passed") });
    return true;
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    log.warn("settings.test_api.failed", "Model provider test failed", { data: { route: id, message } });
    return fail(message);
  }
}

/**
 * Tests the built-in provider with the managed key and address the cloud handed out. Both go to
 * the engine first and stay in force whatever the outcome; a key of the wrong form is not sent.
 */
export async function testBuiltInProvider(
  language: string,
  t: (k: string, vars?: Record<string, string | number>) => string,
): Promise<{ ok: boolean; message: string }> {
  // The member's key and base address come from the API-key ensure answer the sign-in sync keeps.
  const snap = getAuthSidecarSnapshot();
  const owner = apiKeyOwnerId(snap.envKey, snap.userId);
  const key = getManagedApiKey(owner).trim();
  const address = getManagedPlatformBaseUrl(owner).trim().replace(/\/+$/, "");
  if (!key || !address) return { ok: false, message: t("settings.testApi.fillRequired") };
  const baseUrl = address.endsWith("/v1") ? address : address + "/v1";
  writeStorage("halvon_test_settings_base_url", baseUrl);
  await setEngineConfig("apiKey", key);
  await setEngineConfig("baseUrl", baseUrl);
  const form = apiKeyFormError(key);
  if (form) return { ok: false, message: t("settings.apiKey.formatError." + form, { min: 20, max: 128 }) };
  const model = getSelectedModel();
  log.info("settings.test_api.start", "Testing a model provider", {
    data: { route: "builtin", baseUrl, model, keyLength: key.length },
  });
  try {
    await invokeCommand("test_api", { apiKey: key, baseUrl, model, language });
    return { ok: true, message: t("settings.testApi.success") };
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    log.warn("settings.test_api.failed", "Model provider test failed", { data: { route: "builtin", message } });
    return { ok: false, message: t("settings.testApi.failed", { message }) };
  }
}

type Field = "name" | "baseUrl" | "model" | "key";

/**
 * A provider cell that shows its value and turns into a field on double-click. Enter or leaving
 * the field ends the edit with the typed value; Escape drops it.
 */
function EditableCell(props: {
  testId: string;
  shown: string;
  initial: string;
  placeholder?: string;
  secret: boolean;
  onDone: (value: string) => void;
}) {
  const t = useTranslate();
  const [draft, setDraft] = useState<string | null>(null);
  // Set once the edit has ended, so the blur that follows Enter or Escape ends nothing twice.
  const ended = useRef(false);
  const end = (keep: boolean) => {
    if (ended.current || draft === null) return;
    ended.current = true;
    setDraft(null);
    if (keep) props.onDone(draft);
  };
  return (
    <td
      data-testid={props.testId + "-cell"}
      onDoubleClick={() => {
        if (draft !== null) return;
        ended.current = false;
        setDraft(props.initial);
      }}
    >
      {draft === null ? (
        <span className={props.shown ? undefined : "muted"}>{props.shown || t("settings.model.doubleClick")}</span>
      ) : (
        <input
          autoFocus
          type={props.secret ? "password" : "text"}
          autoComplete="off"
          className="settings-input"
          data-testid={props.testId}
          value={draft}
          placeholder={props.placeholder}
          onChange={(e) => setDraft(e.target.value)}
          onBlur={() => end(true)}
          onKeyDown={(e) => {
            if (e.key === "Enter") end(true);
            if (e.key === "Escape") {
              e.stopPropagation();
              end(false);
            }
          }}
        />
      )}
    </td>
  );
}

/**
 * One of the user's providers. `envWins`: the endpoint given at start (HALVON_BASE_URL) answers
 * every request, so a chosen row is not what the modes use and is not marked as in use.
 */
function CustomRow({ row, envWins }: { row: ProviderRow; envWins: boolean }) {
  const t = useTranslate();
  const language = useUIStore((s) => s.language);
  const activeId = useModelProviders((s) => s.activeId);
  const hasKey = useModelProviders((s) => !!s.hasKey[row.id]);
  const unsaved = useModelProviders((s) => !!s.unsavedKeys[row.id]);
  const [note, setNote] = useState<string | null>(null);
  const inUse = activeId === row.id;
  const store = () => useModelProviders.getState();

  // One field's edit ended with `value`; a complete row is tested as soon as an edit changes it.
  const commit = async (field: Field, value: string) => {
    const text = value.trim();
    if (field === "key") {
      if (!text) return;
      // A new key makes any earlier outcome, a keyless one too, tell of something else.
      forgetRowTests(row.id);
      store().updateRow(row.id, { testStatus: "idle", testMessage: "" });
      await store().setKey(row.id, text);
      trackEvent("api_key_saved");
    } else {
      if (text === row[field]) return;
      forgetRowTests(row.id);
      store().updateRow(row.id, { [field]: text, testStatus: "idle", testMessage: "" });
    }
    const now = store().rows.find((r) => r.id === row.id);
    // A local server needs no key: a row with a name, an address and a model is complete.
    if (now && now.name && now.baseUrl && now.model) await testProviderRow(row.id, language, t);
    if (inUse) await store().choose(row.id);
  };
  const use = async () => {
    // A keyless row offers no Test button: checking its fields is the whole test, so do it here.
    if (!hasKey && row.testStatus !== "success") await testProviderRow(row.id, language, t);
    if (store().rows.find((r) => r.id === row.id)?.testStatus !== "success") {
      setNote(t("settings.model.chooseFirst"));
      return;
    }
    setNote(null);
    await store().choose(row.id);
    useUIStore
      .getState()
      .showToast(
        envWins
          ? t("settings.model.envOverrides")
          : t("settings.model.chosen").replace("{name}", row.name || row.model),
      );
  };
  const stop = async () => {
    await releaseActiveProvider();
    await syncAuthState("provider-change").catch(() => undefined);
    useUIStore.getState().showToast(t("settings.model.released"));
  };
  const remove = async () => {
    if (inUse) {
      setNote(t("settings.model.referenced"));
      return;
    }
    await store().removeRow(row.id);
  };
  const cell = (field: Field, testId: string, shown: string, placeholder?: string) => (
    <EditableCell
      testId={testId}
      shown={shown}
      initial={field === "key" ? "" : row[field]}
      placeholder={placeholder}
      secret={field === "key"}
      onDone={(value) => void commit(field, value)}
    />
  );
  return (
    <>
      <tr data-testid="provider-row" data-status={row.testStatus} data-active={inUse ? "true" : "false"}>
        {cell("name", "provider-name", row.name)}
        {cell("baseUrl", "provider-url", row.baseUrl, "https://api.example.com/v1")}
        {cell("model", "provider-model", row.model)}
        {cell("key", "provider-key", hasKey ? "••••••••••••••••" : "")}
        <td className="settings-row-actions">
          <button
            type="button"
            className="secondary-button small"
            data-testid="provider-test"
            // A keyless row is a local server's, used untested: the native test has nothing to try.
            disabled={row.testStatus === "testing" || !hasKey}
            title={hasKey ? undefined : t("settings.model.testNeedsKey")}
            onClick={() => void testProviderRow(row.id, language, t)}
          >
            {t(row.testStatus === "testing" ? "settings.model.testing" : "settings.model.test")}
          </button>
          {inUse ? (
            <button
              type="button"
              className="secondary-button small selected"
              data-testid="provider-stop"
              onClick={() => void stop()}
            >
              {t("settings.model.stopUsing")}
            </button>
          ) : (
            <button
              type="button"
              className="secondary-button small"
              data-testid="provider-use"
              onClick={() => void use()}
            >
              {t("settings.model.use")}
            </button>
          )}
          <button
            type="button"
            className="secondary-button small"
            data-testid="provider-delete"
            title={inUse ? t("settings.model.referenced") : undefined}
            onClick={() => void remove()}
          >
            {t("settings.model.delete")}
          </button>
        </td>
      </tr>
      {(row.testMessage || note || unsaved || inUse) && (
        <tr className="settings-row-note">
          <td colSpan={5}>
            {inUse &&
              (envWins ? (
                <span className="muted" data-testid="provider-env-overrides">
                  {t("settings.model.envOverrides")}
                </span>
              ) : (
                <span className="settings-badge" data-testid="provider-in-use">
                  {t("settings.model.inUse")}
                </span>
              ))}{" "}
            {row.testMessage && (
              <span
                className={row.testStatus === "error" ? "settings-error" : "settings-ok"}
                data-testid="provider-message"
              >
                {row.testStatus === "success"
                  ? t(hasKey ? "settings.model.passed" : "settings.model.keyless")
                  : row.testMessage}
              </span>
            )}{" "}
            {note && <span className="settings-error">{note}</span>}{" "}
            {unsaved && <span className="settings-error">{t("settings.model.keyUnsaved")}</span>}
          </td>
        </tr>
      )}
    </>
  );
}

function BuiltInRow() {
  const t = useTranslate();
  const language = useUIStore((s) => s.language);
  // Signed out there is no managed key to test with, and nothing on this read-only row can give one.
  const signedIn = useAuthStore((s) => s.phase === "authenticated");
  const [shown, setShown] = useState(false);
  const [test, setTest] = useState<{ busy: boolean; ok?: boolean; message?: string }>({ busy: false });
  const runTest = async () => {
    setTest({ busy: true });
    const r = await testBuiltInProvider(language, t).catch((e: unknown) => ({
      ok: false,
      message: e instanceof Error ? e.message : String(e),
    }));
    setTest({ busy: false, ...r });
  };
  const config = getModelModeConfig();
  const provider = config.providers[0];
  const snap = getAuthSidecarSnapshot();
  const owner = apiKeyOwnerId(snap.envKey, snap.userId);
  const key = getManagedApiKey(owner);
  const managedBase = getManagedPlatformBaseUrl(owner);
  return (
    <tr data-testid="provider-builtin">
      <td>{provider?.name ?? "Halvon API"}</td>
      <td>{managedBase || provider?.baseUrl || "—"}</td>
      <td>{key ? getSelectedModel() : "—"}</td>
      <td>
        {key ? (shown ? key : maskKey(key)) : t("settings.model.noKey")}{" "}
        {key && (
          <button type="button" className="secondary-button small" onClick={() => setShown(!shown)}>
            {t(shown ? "settings.model.hideKey" : "settings.model.showKey")}
          </button>
        )}
      </td>
      <td>
        <span className="muted">{t("settings.model.builtIn")}</span>{" "}
        <button
          type="button"
          className="secondary-button small"
          data-testid="provider-builtin-test"
          disabled={test.busy || !signedIn}
          title={signedIn ? undefined : t("settings.model.signInForBuiltIn")}
          onClick={() => void runTest()}
        >
          {t(test.busy ? "settings.model.testing" : "settings.model.test")}
        </button>
        {!signedIn && (
          <div className="muted" data-testid="provider-builtin-signed-out">
            {t("settings.model.signInForBuiltIn")}
          </div>
        )}
        {signedIn && test.message && (
          <div
            className={test.ok ? "settings-ok" : "settings-error"}
            data-testid="provider-builtin-result"
            data-ok={test.ok ? "true" : "false"}
          >
            {test.message}
          </div>
        )}
      </td>
    </tr>
  );
}

/** The endpoint the engine was started with, which answers every mode whatever else is set. */
function EnvironmentRow({ endpoint }: { endpoint: EngineEndpoint }) {
  const t = useTranslate();
  return (
    <tr data-testid="provider-environment">
      <td>{t("settings.model.envProvider")}</td>
      <td>{endpoint.baseUrl}</td>
      <td>{endpoint.model || "—"}</td>
      <td>—</td>
      <td className="muted">{t("settings.model.envRoute")}</td>
    </tr>
  );
}

export function ModelConfigPanel() {
  const t = useTranslate();
  const language = useUIStore((s) => s.language);
  const rows = useModelProviders((s) => s.rows);
  const activeId = useModelProviders((s) => s.activeId);
  const active = rows.find((r) => r.id === activeId);
  const config = getModelModeConfig();
  // Signed out, the built-in provider has no key to answer with: the mapping says so.
  const signedIn = useAuthStore((s) => s.phase === "authenticated");
  // An address given at start (HALVON_BASE_URL) answers every request the engine sends, so the
  // tables show that endpoint rather than routes it never takes.
  const endpoint = useEngineConfigStore((s) => s.endpoint);
  const fromEnv = endpoint?.baseUrlSource === "environment" ? endpoint : null;
  useEffect(() => {
    void useEngineConfigStore.getState().refresh();
  }, []);
  return (
    <>
      <h2>{t("settings.section.modelConfig")}</h2>
      <p className="settings-row-desc">{t("settings.model.subtitle")}</p>
      <p className="settings-row-desc">{t("settings.model.editNote")}</p>
      <div className="settings-memory-head">
        <h3>{t("settings.model.providers")}</h3>
        <button
          type="button"
          className="secondary-button"
          data-testid="provider-add"
          onClick={() => useModelProviders.getState().addRow()}
        >
          {t("settings.model.add")}
        </button>
      </div>
      <table className="settings-table">
        <thead>
          <tr>
            <th>{t("settings.model.name")}</th>
            <th>{t("settings.model.endpoint")}</th>
            <th>{t("settings.model.model")}</th>
            <th>{t("settings.model.apiKey")}</th>
            <th>{t("settings.model.actions")}</th>
          </tr>
        </thead>
        <tbody>
          {fromEnv && <EnvironmentRow endpoint={fromEnv} />}
          <BuiltInRow />
          {rows.map((r) => (
            <CustomRow key={r.id} row={r} envWins={!!fromEnv} />
          ))}
        </tbody>
      </table>
      <h3>{t("settings.model.models")}</h3>
      <table className="settings-table">
        <thead>
          <tr>
            <th>{t("settings.model.model")}</th>
            <th>{t("settings.model.provider")}</th>
            <th>{t("settings.model.billing")}</th>
          </tr>
        </thead>
        <tbody>
          {fromEnv ? (
            <tr>
              <td>{fromEnv.model || "—"}</td>
              <td>{t("settings.model.envProvider")}</td>
              <td>—</td>
            </tr>
          ) : (
            builtInModels().map((m) => (
              <tr key={m}>
                <td>{m}</td>
                <td>{config.providers[0]?.name}</td>
                <td>{t("settings.model.usesCredits")}</td>
              </tr>
            ))
          )}
          {rows
            .filter((r) => r.model.trim())
            .map((r) => (
              <tr key={r.id}>
                <td>{r.model}</td>
                <td>{r.name || r.baseUrl}</td>
                <td>—</td>
              </tr>
            ))}
        </tbody>
      </table>
      <h3>{t("settings.model.mapping")}</h3>
      <table className="settings-table" data-testid="provider-mapping">
        <thead>
          <tr>
            <th>{t("settings.model.appMode")}</th>
            <th>{t("settings.model.modelMode")}</th>
            <th>{t("settings.model.provider")}</th>
            <th>{t("settings.model.model")}</th>
            <th>{t("settings.model.note")}</th>
          </tr>
        </thead>
        <tbody>
          {fromEnv
            ? config.modules.map((m) => (
                <tr key={m.id}>
                  <td>{MODE_OF_MODULE[m.id] ? t(MODE_OF_MODULE[m.id]) : m.name}</td>
                  <td>—</td>
                  <td>{t("settings.model.envProvider")}</td>
                  <td>{fromEnv.model || "—"}</td>
                  <td className="muted">{t("settings.model.envRoute")}</td>
                </tr>
              ))
            : config.modules.flatMap((m) =>
                m.rows.map((r) => (
                  <tr key={r.id}>
                    <td>{MODE_OF_MODULE[m.id] ? t(MODE_OF_MODULE[m.id]) : m.name}</td>
                    <td>{displayModelLabel(r, language)}</td>
                    <td>
                      {active
                        ? active.name || active.baseUrl
                        : signedIn
                          ? config.providers.find((p) => p.id === r.providerId)?.name
                          : "—"}
                    </td>
                    <td>{active ? active.model : signedIn ? r.modelId : "—"}</td>
                    <td className="muted">
                      {active
                        ? t("settings.model.ownRoute")
                        : signedIn
                          ? t("settings.model.builtIn")
                          : t("settings.model.signInForBuiltIn")}
                    </td>
                  </tr>
                )),
              )}
        </tbody>
      </table>
    </>
  );
}
