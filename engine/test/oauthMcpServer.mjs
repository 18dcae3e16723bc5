// A small MCP server over streamable HTTP that lets nobody in without an OAuth bearer token, and
// its own authorization server: discovery documents, dynamic registration, an authorization
// endpoint that approves at once (the "user" is the test), and a token endpoint checking PKCE.
import { createHash, randomBytes } from "node:crypto";
import { createServer } from "node:http";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";

const b64url = (buf) => Buffer.from(buf).toString("base64url");

/**
 * @param {{ authorizationEndpoint?: string, deny?: boolean }} [options]
 *   authorizationEndpoint replaces the advertised address; deny makes the "user" refuse.
 */
export async function startOAuthMcpServer(options = {}) {
  const clients = new Map(); // client_id -> redirect_uris
  const codes = new Map(); // code -> { challenge, clientId, redirectUri }
  const tokens = new Set();
  const log = { registrations: 0, tokenRequests: 0, mcpUnauthorized: 0 };
  let base = "";

  const json = (res, status, body, headers = {}) => {
    res.writeHead(status, { "content-type": "application/json", ...headers });
    res.end(JSON.stringify(body));
  };
  const readBody = (req) =>
    new Promise((resolve) => {
      let s = "";
      req.on("data", (c) => (s += c));
      req.on("end", () => resolve(s));
    });

  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", base);
    const p = url.pathname;
    if (p.startsWith("/.well-known/oauth-protected-resource"))
      return json(res, 200, { resource: `${base}/mcp`, authorization_servers: [base] });
    if (p.startsWith("/.well-known/oauth-authorization-server"))
      return json(res, 200, {
        issuer: base,
        authorization_endpoint: options.authorizationEndpoint ?? `${base}/authorize`,
        token_endpoint: `${base}/token`,
        registration_endpoint: `${base}/register`,
        response_types_supported: ["code"],
        grant_types_supported: ["authorization_code", "refresh_token"],
        code_challenge_methods_supported: ["S256"],
        token_endpoint_auth_methods_supported: ["none"],
      });
    if (p === "/register" && req.method === "POST") {
      const meta = JSON.parse(await readBody(req));
      const clientId = `client-${b64url(randomBytes(6))}`;
      clients.set(clientId, meta.redirect_uris ?? []);
      log.registrations++;
      return json(res, 201, { ...meta, client_id: clientId, client_id_issued_at: Math.floor(Date.now() / 1000) });
    }
    if (p === "/authorize") {
      const q = url.searchParams;
      const redirect = q.get("redirect_uri") ?? "";
      if (!clients.get(q.get("client_id"))?.includes(redirect)) return json(res, 400, { error: "invalid_request" });
      const back = new URL(redirect);
      back.searchParams.set("state", q.get("state") ?? "");
      if (options.deny) {
        back.searchParams.set("error", "access_denied");
        back.searchParams.set("error_description", "the user said no");
      } else {
        const code = b64url(randomBytes(12));
        codes.set(code, { challenge: q.get("code_challenge"), clientId: q.get("client_id"), redirectUri: redirect });
        back.searchParams.set("code", code);
      }
      res.writeHead(302, { location: back.toString() });
      return res.end();
    }
    if (p === "/token" && req.method === "POST") {
      log.tokenRequests++;
      const form = new URLSearchParams(await readBody(req));
      const grant = codes.get(form.get("code") ?? "");
      codes.delete(form.get("code") ?? "");
      const verifier = form.get("code_verifier") ?? "";
      if (
        form.get("grant_type") !== "authorization_code" ||
        !grant ||
        grant.redirectUri !== form.get("redirect_uri") ||
        b64url(createHash("sha256").update(verifier).digest()) !== grant.challenge
      )
        return json(res, 400, { error: "invalid_grant" });
      const access = `at-${b64url(randomBytes(18))}`;
      tokens.add(access);
      return json(res, 200, {
        access_token: access,
        token_type: "Bearer",
        expires_in: 3600,
        refresh_token: `rt-${b64url(randomBytes(18))}`,
      });
    }
    if (p === "/mcp") {
      const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? "")?.[1];
      if (!bearer || !tokens.has(bearer)) {
        log.mcpUnauthorized++;
        return json(
          res,
          401,
          { error: "invalid_token" },
          { "www-authenticate": `Bearer resource_metadata="${base}/.well-known/oauth-protected-resource/mcp"` },
        );
      }
      const mcp = new McpServer({ name: "guarded", version: "1.0.0" });
      mcp.registerTool("whoami", { description: "Says who is signed in" }, async () => ({
        content: [{ type: "text", text: "signed in through OAuth" }],
      }));
      const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined });
      res.on("close", () => void transport.close());
      await mcp.connect(transport);
      const body = req.method === "POST" ? JSON.parse((await readBody(req)) || "null") : undefined;
      return transport.handleRequest(req, res, body);
    }
    json(res, 404, { error: "not_found" });
  });
  await /** @type {Promise<void>} */ (new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve())));
  base = `http://127.0.0.1:${/** @type {import("node:net").AddressInfo} */ (server.address()).port}`;
  return {
    url: `${base}/mcp`,
    log,
    tokens,
    close: () =>
      /** @type {Promise<void>} */ (
        new Promise((resolve) => {
          server.closeAllConnections();
          server.close(() => resolve());
        })
      ),
  };
}
