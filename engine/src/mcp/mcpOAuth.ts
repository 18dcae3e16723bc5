// Sign-in for HTTP MCP servers that are protected by OAuth. The SDK runs the protocol (discovery,
// dynamic client registration, PKCE, token exchange and refresh); this file gives it somewhere
// safe to keep what it learns and a loopback address for the browser to come back to.
//
// The engine cannot reach the desktop keyring (it only answers the native side, it never asks
// it), so tokens and client registrations live in one file under the app home, readable by the
// user alone, and never in mcp.json.

import { randomBytes } from "node:crypto";
import fs from "node:fs";
import type http from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import type { OAuthClientProvider, OAuthDiscoveryState } from "@modelcontextprotocol/sdk/client/auth.js";
import type {
  OAuthClientInformationMixed,
  OAuthClientMetadata,
  OAuthTokens,
} from "@modelcontextprotocol/sdk/shared/auth.js";
import { readJsonFile, writeFileAtomic } from "../util/atomicFile";
import { isOwnUserPeer } from "../util/loopbackPeer";
import { mcpSdk } from "./sdk";

export const OAUTH_FILE = "mcp-oauth.json";
const CALLBACK_PATH = "/callback";
// No sign-in registration is ever made with this address: it only stands in while the engine
// refreshes stored tokens without the user.
const PASSIVE_REDIRECT = "http://127.0.0.1/callback";

interface StoredServer {
  url: string;
  client?: OAuthClientInformationMixed;
  tokens?: OAuthTokens;
}

/** Tokens and client registrations per server, kept in a file only the user can read. */
export class OAuthStore {
  readonly file: string;
  private data: Record<string, StoredServer> = {};

  constructor(appHome: string) {
    this.file = path.join(appHome, OAUTH_FILE);
    try {
      const raw = readJsonFile(this.file);
      if (raw && typeof raw === "object" && !Array.isArray(raw)) this.data = raw as Record<string, StoredServer>;
    } catch {
      // A missing or broken file only means every server signs in again.
      this.data = {};
    }
  }

  /** What is kept for a server at this address; a server that moved to another address starts afresh. */
  get(name: string, url: string): StoredServer {
    const s = this.data[name];
    return s && s.url === url ? s : { url };
  }

  update(name: string, url: string, change: (s: StoredServer) => StoredServer): void {
    this.data[name] = change({ ...this.get(name, url) });
    this.save();
  }

  forget(name: string): void {
    if (!(name in this.data)) return;
    delete this.data[name];
    this.save();
  }

  hasTokens(name: string, url: string): boolean {
    return !!this.get(name, url).tokens?.access_token;
  }

  /** Every token and client secret held, for the log redaction. */
  secrets(): string[] {
    const out: string[] = [];
    for (const s of Object.values(this.data)) {
      for (const v of [s.tokens?.access_token, s.tokens?.refresh_token, s.tokens?.id_token]) if (v) out.push(v);
      const secret = (s.client as { client_secret?: string } | undefined)?.client_secret;
      if (secret) out.push(secret);
    }
    return out;
  }

  private save(): void {
    fs.mkdirSync(path.dirname(this.file), { recursive: true, mode: 0o700 });
    writeFileAtomic(this.file, JSON.stringify(this.data, null, 2), 0o600);
  }
}

export class SignInRequired extends Error {
  constructor(name: string) {
    super(`${name} needs you to sign in`);
  }
}

/**
 * The SDK's view of one server's credentials. Passive (no redirect address) while the engine
 * connects on its own: it may refresh tokens but never starts a sign-in. Interactive while the
 * user signs in: the authorization address goes to `onAuthorizationUrl`.
 */
export class McpOAuthProvider implements OAuthClientProvider {
  private verifier = "";
  private discovery: OAuthDiscoveryState | undefined;
  readonly expectedState = randomBytes(24).toString("base64url");

  constructor(
    private readonly store: OAuthStore,
    private readonly name: string,
    private readonly serverUrl: string,
    private readonly redirect: string | null,
    private readonly onAuthorizationUrl?: (url: URL) => void,
  ) {}

  get redirectUrl(): string {
    return this.redirect ?? PASSIVE_REDIRECT;
  }

  get clientMetadata(): OAuthClientMetadata {
    return {
      client_name: "Halvon Desktop",
      redirect_uris: [this.redirectUrl],
      grant_types: ["authorization_code", "refresh_token"],
      response_types: ["code"],
      token_endpoint_auth_method: "none",
    };
  }

  state(): string {
    return this.expectedState;
  }

  clientInformation(): OAuthClientInformationMixed | undefined {
    const client = this.store.get(this.name, this.serverUrl).client;
    if (!client || this.redirect === null) return client;
    // A registration made for an earlier loopback port would send the browser nowhere.
    const uris = (client as { redirect_uris?: string[] }).redirect_uris;
    return !uris || uris.includes(this.redirect) ? client : undefined;
  }

  saveClientInformation(info: OAuthClientInformationMixed): void {
    this.store.update(this.name, this.serverUrl, (s) => ({ ...s, client: info }));
  }

  tokens(): OAuthTokens | undefined {
    return this.store.get(this.name, this.serverUrl).tokens;
  }

  saveTokens(tokens: OAuthTokens): void {
    this.store.update(this.name, this.serverUrl, (s) => ({ ...s, tokens }));
  }

  redirectToAuthorization(url: URL): void {
    if (this.redirect === null || !this.onAuthorizationUrl) throw new SignInRequired(this.name);
    this.onAuthorizationUrl(url);
  }

  saveCodeVerifier(v: string): void {
    this.verifier = v;
  }

  codeVerifier(): string {
    return this.verifier;
  }

  saveDiscoveryState(state: OAuthDiscoveryState): void {
    this.discovery = state;
  }

  discoveryState(): OAuthDiscoveryState | undefined {
    return this.discovery;
  }

  invalidateCredentials(scope: "all" | "client" | "tokens" | "verifier" | "discovery"): void {
    if (scope === "verifier") this.verifier = "";
    else if (scope === "discovery") this.discovery = undefined;
    else
      this.store.update(this.name, this.serverUrl, (s) => ({
        url: s.url,
        ...(scope === "tokens" ? { client: s.client } : {}),
      }));
  }
}

export interface SignInCallbacks {
  /** The browser should open this address; it has been checked to be http(s). */
  started(authorizationUrl: string, redirectUri: string): void;
}

/** An address the page may open: parsed and http(s), anything else refused. */
export function checkedAuthorizationUrl(url: URL): string {
  if (url.protocol !== "https:" && url.protocol !== "http:")
    throw new Error(`The sign-in address is not an http(s) address: ${url.protocol}`);
  return url.toString();
}

function page(title: string, body: string): string {
  const esc = (s: string) =>
    s.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);
  return `<!doctype html><meta charset="utf-8"><title>${esc(title)}</title><p>${esc(body)}</p>`;
}

/**
 * One sign-in: a loopback listener for the browser's return, the authorization request and the
 * code exchange. `done` settles when the tokens are stored, the user cancels, or time runs out.
 */
export class SignInFlow {
  private server: http.Server | null = null;
  private timer: NodeJS.Timeout | null = null;
  private settle: { resolve(): void; reject(e: Error): void } | null = null;
  readonly done: Promise<void>;

  constructor(
    private readonly store: OAuthStore,
    private readonly name: string,
    private readonly serverUrl: string,
    private readonly timeoutMs: number,
  ) {
    this.done = new Promise<void>((resolve, reject) => {
      this.settle = { resolve, reject };
    });
    // Nobody may be listening when it fails early; the caller reads it through `done`.
    this.done.catch(() => {});
  }

  async start(cb: SignInCallbacks): Promise<void> {
    let provider: McpOAuthProvider | null = null;
    try {
      // node:http is required when a sign-in first needs its loopback address, not at the engine's start.
      const { createServer } = require("node:http") as typeof http;
      const server = createServer((req, res) => void this.onRequest(req, res, provider));
      this.server = server;
      await new Promise<void>((resolve, reject) => {
        server.once("error", reject);
        server.listen(0, "127.0.0.1", () => resolve());
      });
      const { port } = server.address() as AddressInfo;
      const redirectUri = `http://127.0.0.1:${port}${CALLBACK_PATH}`;
      let authorizationUrl: string | null = null;
      provider = new McpOAuthProvider(this.store, this.name, this.serverUrl, redirectUri, (url) => {
        authorizationUrl = checkedAuthorizationUrl(url);
      });
      this.timer = setTimeout(() => this.fail(new Error(`Sign-in to ${this.name} timed out`)), this.timeoutMs);
      const result = await mcpSdk().auth(provider, { serverUrl: this.serverUrl });
      if (result === "AUTHORIZED") {
        this.finish();
        return;
      }
      if (!authorizationUrl) throw new Error("The server gave no sign-in address");
      cb.started(authorizationUrl, redirectUri);
    } catch (err) {
      this.fail(err instanceof Error ? err : new Error(String(err)));
    }
  }

  cancel(): void {
    this.fail(new Error("cancelled"));
  }

  private async onRequest(req: http.IncomingMessage, res: http.ServerResponse, provider: McpOAuthProvider | null) {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const reply = (status: number, title: string, text: string) => {
      res.writeHead(status, {
        "content-type": "text/html; charset=utf-8",
        "cache-control": "no-store",
        connection: "close",
      });
      res.end(page(title, text));
    };
    // Another user of this machine must not be able to finish (or spoil) our sign-in.
    if (!(await isOwnUserPeer(req.socket)))
      return reply(403, "Not your sign-in", "This sign-in was started by another user of this computer.");
    if (!provider || req.method !== "GET" || url.pathname !== CALLBACK_PATH)
      return reply(404, "Not found", "Not found.");
    // Anything that does not carry the state this sign-in sent is someone else's request.
    if (url.searchParams.get("state") !== provider.expectedState)
      return reply(400, "Sign-in failed", "This sign-in link does not belong to the current sign-in.");
    const error = url.searchParams.get("error");
    const code = url.searchParams.get("code");
    if (error || !code) {
      const why = url.searchParams.get("error_description") ?? error ?? "no authorization code";
      reply(400, "Sign-in failed", `Sign-in failed: ${why}`);
      this.fail(new Error(`The server refused the sign-in: ${why}`));
      return;
    }
    try {
      await mcpSdk().auth(provider, { serverUrl: this.serverUrl, authorizationCode: code });
      reply(200, "Signed in", `Signed in to ${this.name}. You can close this window.`);
      this.finish();
    } catch (err) {
      const why = err instanceof Error ? err.message : String(err);
      reply(400, "Sign-in failed", `Sign-in failed: ${why}`);
      this.fail(new Error(`The sign-in could not be completed: ${why}`));
    }
  }

  private finish(): void {
    this.close();
    this.settle?.resolve();
    this.settle = null;
  }

  private fail(err: Error): void {
    this.close();
    this.settle?.reject(err);
    this.settle = null;
  }

  private close(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    // The browser's own request is answered with "connection: close" and ends by itself; idle
    // keep-alive connections would hold the listener open.
    this.server?.close();
    this.server?.closeIdleConnections();
    this.server = null;
  }
}
