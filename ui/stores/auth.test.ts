import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, shellError } from "../test-support/fakeShell";
import { useAuthStore } from "./auth";
import { resetCredentialsForTests } from "./credentials";

const PROFILE = { id: "u1", email: "a@example.com", phone_bound: true };

// A shell with an in-memory keyring and an identity service that knows one token.
function shell(identity: (token: string) => unknown = (t) => (t === "good" ? { data: PROFILE } : fail401())) {
  const keyring = new Map<string, string>();
  const s = installFakeShell({
    get_auth_token_for_env: (a) => keyring.get(String(a.envKey)) ?? "",
    save_auth_token_for_env: (a) => void keyring.set(String(a.envKey), String(a.token)),
    get_google_access_token_for_env: () => "",
    save_google_access_token_for_env: () => null,
    gatewyn_current_user: (a) => identity(String(a.token)),
    exchange_gatewyn_desktop_code: (a) => {
      if (a.code === "c1") return "good";
      throw new Error(
        "Gatewyn desktop exchange failed: invalid or used sign-in code (400 Bad Request) @ http://127.0.0.1:7880/x",
      );
    },
    gatewyn_logout: () => ({ data: { ok: true } }),
    start_logout_flow: () => null,
    start_login_flow: () => null,
  });
  return { ...s, keyring };
}
function fail401(): never {
  throw shellError(
    "unauthorized",
    "Gatewyn current user request failed: invalid or expired access token (HTTP 401) @ http://127.0.0.1:7880/api/gatewyn/auth/me",
  );
}

beforeEach(() => {
  localStorage.clear();
  resetCredentialsForTests();
  useAuthStore.setState({ phase: "checking", user: null, error: null, loginErrorVisible: false, bootstrapped: false });
});

describe("sign-in state", () => {
  it.each([
    ["no stored token", "", undefined, "unauthenticated", false],
    ["a valid token", "good", undefined, "authenticated", false],
    ["a token the service rejects", "stale", undefined, "unauthenticated", false],
    [
      "an unreachable service",
      "good",
      () => {
        throw new Error("Gatewyn current user request failed: Couldn't connect @ x");
      },
      "session-unavailable",
      false,
    ],
    [
      // Only the code counts: a failure whose wording mentions a 401 is not a refused token.
      "a failure that merely mentions HTTP 401",
      "good",
      () => {
        throw shellError("failed", "Gatewyn current user request failed (HTTP 401) @ x");
      },
      "session-unavailable",
      false,
    ],
  ] as const)("start-up with %s", async (_name, stored, identity, phase, errorBox) => {
    const s = identity ? shell(identity) : shell();
    const env = useAuthStore.getState().selectedEnvKey;
    if (stored) s.keyring.set(env, stored);
    await useAuthStore.getState().bootstrap();
    expect(useAuthStore.getState().phase).toBe(phase);
    expect(useAuthStore.getState().loginErrorVisible).toBe(errorBox);
    // Only a 401 forgets the stored token.
    expect(s.keyring.get(env) ?? "").toBe(stored === "stale" ? "" : stored);
  });

  it("a callback with a code exchanges it, stores the token and signs in; a bad code shows the error box", async () => {
    const s = shell();
    await useAuthStore.getState().handleLoginCallback({ traceId: "t", hasGoogleToken: false, code: "c1" });
    expect(useAuthStore.getState().phase).toBe("authenticated");
    expect(useAuthStore.getState().user?.id).toBe("u1");
    expect([...s.keyring.values()]).toContain("good");

    await useAuthStore.getState().handleLoginCallback({ traceId: "t", hasGoogleToken: false, code: "bad" });
    expect(useAuthStore.getState()).toMatchObject({ phase: "unauthenticated", loginErrorVisible: true });
    expect(s.calls("gatewyn_current_user")).toHaveLength(1);
  });

  it("sign-out clears the token on the service and locally", async () => {
    const s = shell();
    s.keyring.set(useAuthStore.getState().selectedEnvKey, "good");
    await useAuthStore.getState().bootstrap();
    await useAuthStore.getState().logout();
    expect(useAuthStore.getState().phase).toBe("unauthenticated");
    expect(s.calls("gatewyn_logout")[0].args).toMatchObject({ token: "good" });
    expect(s.keyring.get(useAuthStore.getState().selectedEnvKey)).toBe("");
    // This build has no account-centre address, so there is no web session to end.
    expect(s.calls("start_logout_flow")).toHaveLength(0);
  });

  it("opens the sign-in through the native flow with the environment's addresses", async () => {
    const s = shell();
    await useAuthStore.getState().openLogin();
    expect(s.calls("start_login_flow")[0].args).toMatchObject({ authBackend: "gatewyn", loginPath: "/account/login" });
  });
});

describe("company sign-in actions", () => {
  // The identity service of these tests: the password "pw", the invite code "inv" and the
  // company "devco"; each success hands out a token that the profile lookup accepts.
  function companyShell() {
    const s = shell((t) => (["good", "joined", "switched"].includes(t) ? { data: PROFILE } : fail401()));
    const refuse = (what: string) => {
      throw new Error(`Gatewyn request failed: ${what} @ http://127.0.0.1:7880/x`);
    };
    s.responders.gatewyn_local_login = (a) => (a.password === "pw" ? "good" : refuse("invalid username or password"));
    s.responders.gatewyn_company_session_mutation = (a) => {
      const body = a.body as Record<string, unknown>;
      if (String(a.path).endsWith("/invite/accept")) return body.invite_code === "inv" ? "joined" : refuse("bad code");
      return body.company_id === "devco" ? "switched" : refuse("not a member");
    };
    return s;
  }
  const env = () => useAuthStore.getState().selectedEnvKey;

  it("local login stores the token and signs in; a refusal shows the error box; blanks ask for both", async () => {
    const s = companyShell();
    await useAuthStore.getState().localLogin(" admin ", "pw");
    expect(useAuthStore.getState()).toMatchObject({ phase: "authenticated", user: { id: "u1" } });
    expect(s.calls("gatewyn_local_login")[0].args).toMatchObject({ username: "admin", password: "pw" });
    expect(s.keyring.get(env())).toBe("good");

    await useAuthStore.getState().localLogin("admin", "nope");
    expect(useAuthStore.getState()).toMatchObject({ phase: "unauthenticated", loginErrorVisible: true });
    expect(useAuthStore.getState().error).toMatch(/invalid username or password/);

    await useAuthStore.getState().localLogin(" ", "pw");
    expect(useAuthStore.getState().error).toBe("请输入用户名和密码。");
    expect(s.calls("gatewyn_local_login")).toHaveLength(2);
  });

  it.each([
    ["an invite code", "acceptCompanyInvite", "inv", "authenticated", "joined"],
    ["a wrong invite code", "acceptCompanyInvite", "bad", "needs-company", "good"],
    ["a switch to a company of the account", "selectCompany", "devco", "authenticated", "switched"],
    ["a switch to a company the account lacks", "selectCompany", "other", "select-company", "good"],
  ] as const)("%s", async (_, action, value, phase, token) => {
    const s = companyShell();
    s.keyring.set(env(), "good");
    useAuthStore.setState({
      user: { id: "u1", username: "u1", nickname: "u1", phoneBound: true, companies: [{ id: "devco" }], raw: {} },
    });
    await useAuthStore.getState()[action](value);
    expect(useAuthStore.getState().phase).toBe(phase);
    expect(s.keyring.get(env())).toBe(token);
    // A company the account does not list is refused before any request.
    expect(s.calls("gatewyn_company_session_mutation")).toHaveLength(value === "other" ? 0 : 1);
  });
});

describe("a shell without the native account command", () => {
  it.each([
    ["unknown_command", true],
    ["not_available", true],
    // A missing account on the service is an answer, not a missing command, whatever its wording.
    ["not_found", false],
    ["failed", false],
  ] as const)("code %s asks the service directly: %s", async (code, direct) => {
    const fetched: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      fetched.push(String(url));
      return new Response(JSON.stringify({ data: PROFILE }), { status: 200 });
    });
    try {
      const s = shell(() => {
        throw shellError(code, "command not found");
      });
      s.keyring.set(useAuthStore.getState().selectedEnvKey, "good");
      await useAuthStore.getState().bootstrap();
      expect(fetched.some((u) => u.endsWith("/api/gatewyn/auth/me"))).toBe(direct);
      expect(useAuthStore.getState().phase).toBe(direct ? "authenticated" : "session-unavailable");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("the remote environment list", () => {
  it("says when it cannot be read and forgets it once it can", async () => {
    shell();
    localStorage.setItem("halvon_auth_env_config_url", "http://127.0.0.1:1/api/environments");
    let answer: () => Response = () => new Response("down", { status: 503 });
    vi.stubGlobal("fetch", async () => answer());
    try {
      await useAuthStore.getState().refreshEnvironments();
      expect(useAuthStore.getState().environmentsError).toMatch(/503/);
      answer = () => new Response(JSON.stringify({ environments: {} }), { status: 200 });
      await useAuthStore.getState().refreshEnvironments();
      expect(useAuthStore.getState().environmentsError).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("a keyring that asks the user first", () => {
  it("the check says that the keyring is asking while its read waits, and stops saying it after", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      let release: (v: string) => void = () => undefined;
      installFakeShell({
        get_auth_token_for_env: () => new Promise<string>((resolve) => (release = resolve)),
        save_auth_token_for_env: () => null,
        get_google_access_token_for_env: () => "",
        save_google_access_token_for_env: () => null,
      });
      const done = useAuthStore.getState().bootstrap();
      await vi.advanceTimersByTimeAsync(500);
      expect(useAuthStore.getState().keyringWaiting).toBe(false);
      await vi.advanceTimersByTimeAsync(2000);
      expect(useAuthStore.getState().keyringWaiting).toBe(true);
      release("");
      await done;
      expect(useAuthStore.getState().keyringWaiting).toBe(false);
      expect(useAuthStore.getState().phase).toBe("unauthenticated");
    } finally {
      vi.useRealTimers();
    }
  });
});
