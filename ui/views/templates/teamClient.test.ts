import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetShellForTests } from "../../transport/shell";
import type { TemplateRecord } from "./format";
import { resetAppHomeForTests } from "./library";

const auth = vi.hoisted(() => {
  const member = (): Record<string, unknown> => ({
    id: "u1",
    username: "ann",
    nickname: "Ann",
    email: "",
    companyId: "acme",
    raw: { current_team_ids: ["t1"] },
  });
  return {
    snapshot: { phase: "authenticated", token: "tok", authApiBase: "http://127.0.0.1:9/" },
    member,
    user: member() as Record<string, unknown> | null,
  };
});
vi.mock("../../stores/auth", () => ({
  AUTH_IS_ENTERPRISE: true,
  getAuthSidecarSnapshot: () => auth.snapshot,
  useAuthStore: { getState: () => ({ user: auth.user }) },
}));

const { ensureTeamTemplateFiles, templateServiceRequest } = await import("./teamClient");

let calls: { cmd: string; args: Record<string, unknown> }[] = [];
let respond: (cmd: string, args: Record<string, unknown>) => unknown = () => null;
beforeEach(() => {
  resetShellForTests();
  resetAppHomeForTests();
  calls = [];
  window.halvonShell = {
    invoke: (cmd: string, args?: Record<string, unknown>) => {
      calls.push({ cmd, args: args ?? {} });
      try {
        return Promise.resolve(cmd === "get_log_paths" ? { appHome: "/h/.halvon" } : respond(cmd, args ?? {}));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen: () => Promise.resolve(() => undefined),
  } as never;
});
afterEach(() => vi.unstubAllGlobals());

const unknownCommand = () => {
  throw Object.assign(new Error('"gatewyn_meterly_template_json" is not a command'), { code: "unknown_command" });
};

describe("template service requests", () => {
  it("go through the native command with the identity headers", async () => {
    respond = () => ({ ok: 1 });
    expect(
      await templateServiceRequest("/api/meterly/templates", { headers: { "X-Extra": "  v ", Empty: " " } }),
    ).toEqual({ ok: 1 });
    expect(calls.find((c) => c.cmd === "gatewyn_meterly_template_json")).toEqual({
      cmd: "gatewyn_meterly_template_json",
      args: {
        gatewynAuthBase: "http://127.0.0.1:9/",
        token: "tok",
        path: "/api/meterly/templates",
        method: "GET",
        headers: {
          "X-Extra": "v",
          "X-Gatewyn-Company-Id": "acme",
          "X-Gatewyn-User-Id": "u1",
          "X-Gatewyn-Username": "ann",
          "X-Gatewyn-Nickname": "Ann",
          "X-Gatewyn-Current-Team-Ids": "t1",
        },
        body: null,
      },
    });
  });

  it.each([
    [200, { data: { id: 1 } }, { id: 1 }],
    [404, { error: { message: "template not found" } }, "template not found"],
    [500, null, "HTTP 500"],
    [413, { error: { message: "too big" } }, "模板内容或参考文件过大，请压缩参考文件或减少附件后重试"],
  ])("fall back to a direct request when the command is missing (%i)", async (status, body, expected) => {
    respond = unknownCommand;
    const fetchMock = vi.fn(async () => new Response(body === null ? "" : JSON.stringify(body), { status }));
    vi.stubGlobal("fetch", fetchMock);
    const call = templateServiceRequest("/api/meterly/templates/x", { method: "POST", body: '{"a":1}' });
    if (typeof expected === "string") await expect(call).rejects.toThrow(expected);
    else expect(await call).toEqual(expected);
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://127.0.0.1:9/api/meterly/templates/x");
    expect((init.headers as Record<string, string>).Authorization).toBe("Bearer tok");
    expect((init.headers as Record<string, string>)["Content-Type"]).toBe("application/json");
  });

  it.each([
    ["template not found", "unknown_command", true],
    ["template not found", "not_available", true],
    ["template not found", "network", false],
    ["template not found", "not_found", false],
    ["unknown command: gatewyn_meterly_template_json", "failed", false],
    ["Window shell is unavailable", undefined, false],
  ])("after a native failure %j (code %s) ask the service directly: %s", async (text, code, direct) => {
    const failure = code ? Object.assign(new Error(text), { code }) : new Error(text);
    respond = () => {
      throw failure;
    };
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ data: { id: 2 } }), { status: 200 }));
    vi.stubGlobal("fetch", fetchMock);
    const call = templateServiceRequest("/api/meterly/templates/x");
    if (direct) expect(await call).toEqual({ id: 2 });
    else await expect(call).rejects.toBe(failure);
    expect(fetchMock).toHaveBeenCalledTimes(direct ? 1 : 0);
  });

  it("ask the service directly when the window has no shell", async () => {
    window.halvonShell = undefined;
    resetShellForTests();
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ data: { id: 3 } }), { status: 200 }));
    vi.stubGlobal("fetch", fetchMock);
    expect(await templateServiceRequest("/api/meterly/templates/x")).toEqual({ id: 3 });
  });

  it("take teams and capabilities from the account's record of its current company", async () => {
    const saved = auth.user;
    auth.user = {
      ...saved!,
      companyId: "devco",
      companies: [
        { id: "other", teamIds: ["x"], teamNames: ["X"], capabilities: ["nope"] },
        { id: "devco", teamIds: ["eng", "ops"], teamNames: ["Engineering", "Operations"], capabilities: ["a", "b"] },
      ],
    };
    respond = () => ({ ok: 1 });
    await templateServiceRequest("/api/meterly/templates");
    const headers = calls.find((c) => c.cmd === "gatewyn_meterly_template_json")?.args.headers as Record<
      string,
      string
    >;
    expect(headers["X-Gatewyn-Company-Id"]).toBe("devco");
    expect(headers["X-Gatewyn-Current-Team-Ids"]).toBe("eng,ops");
    expect(headers["X-Gatewyn-Permissions"]).toBe("a,b");
    auth.user = saved;
  });

  it("need a signed-in member of a company", async () => {
    auth.user = { ...auth.user!, companyId: "", raw: {} };
    await expect(templateServiceRequest("/api/meterly/templates")).rejects.toThrow("请先选择企业后再操作模板");
    auth.user = null;
    await expect(templateServiceRequest("/api/meterly/templates")).rejects.toThrow("请先登录企业账号后再操作模板");
    auth.user = auth.member();
  });
});

describe("reference files of team templates", () => {
  const team: TemplateRecord = {
    id: "tt",
    title: "T",
    description: "",
    source: "public",
    origin: "team",
    inputs: [],
    sections: { input: "", process: "", output: "" },
    prompt: "p",
    enterpriseTemplateId: "../tt",
    attachments: [
      { name: "cached.docx", path: "", enterpriseAssetId: "a1" },
      { name: "new.bin", path: "", enterpriseAssetId: "a 2" },
      { name: "..", path: "", enterpriseAssetId: "a3" },
      { name: "local", path: "/kept", enterpriseAssetId: "a4" },
      { name: "no-asset", path: "" },
    ],
  };

  it("download once into the cache folder and never outside it", async () => {
    respond = (cmd, args) => {
      if (cmd === "plugin:fs|exists") return String(args.path).endsWith("cached.docx");
      if (cmd === "gatewyn_meterly_template_bytes") return [1, 2, 3];
      return null;
    };
    const out = await ensureTeamTemplateFiles(team);
    const cache = "/h/.halvon/enterprise-template-cache/.._tt/attachments/";
    expect(out.attachments.map((a) => a.path)).toEqual([cache + "cached.docx", cache + "new.bin", "", "/kept", ""]);
    expect(calls.filter((c) => c.cmd === "gatewyn_meterly_template_bytes").map((c) => c.args.path)).toEqual([
      "/api/meterly/template-assets/a%202/download",
    ]);
    expect(calls.find((c) => c.cmd === "plugin:fs|write_file")?.args).toEqual({
      path: cache + "new.bin",
      data: [1, 2, 3],
    });
  });

  it("leave a file without a path when its download fails", async () => {
    respond = (cmd) => {
      if (cmd === "gatewyn_meterly_template_bytes")
        throw new Error("Gatewyn Meterly template bytes request failed: HTTP 500");
      return false;
    };
    const out = await ensureTeamTemplateFiles(team);
    expect(out.attachments[1].path).toBe("");
  });
});
