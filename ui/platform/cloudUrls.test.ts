import { describe, expect, it } from "vitest";
import {
  appendAccessToken,
  buildAccountCenterLinks,
  buildApiConsoleUrl,
  normalizeHttpUrl,
  resolveAccountCenterBase,
  resolveEnterpriseAdminBase,
  stripServiceSuffix,
} from "./cloudUrls";

describe("the company administration site", () => {
  const options = { fallbackBaseUrl: "https://account.example.com/", localLarkspireAdminUrl: "http://127.0.0.1:5173/" };
  it.each([
    [
      "a configured address wins, without its service suffix",
      "http://127.0.0.1:18081",
      "https://admin.example/gatewyn/",
      "https://admin.example",
    ],
    ["the local identity gateway", "http://localhost:7880/x", "", "http://127.0.0.1:5173"],
    ["the account centre's port", "http://127.0.0.1:18081/account?x=1#y", "", "http://127.0.0.1:18080"],
    ["another address keeps its origin", "cloud.example.com/path", "", "https://cloud.example.com"],
    ["nothing given: the fallback", "", "", "https://account.example.com"],
    ["an unreadable address: the fallback", "http://exa mple", "", "https://account.example.com"],
  ])("%s", (_, current, configuredBaseUrl, want) => {
    expect(resolveEnterpriseAdminBase(current, { ...options, configuredBaseUrl })).toBe(want);
  });
});

describe("cloud URL helpers", () => {
  it("builds account-centre links from a base without scheme and with a trailing slash", () => {
    expect(buildAccountCenterLinks("account.example.com/").invoice).toBe(
      "https://account.example.com/account/billing?tab=invoice",
    );
    expect(buildAccountCenterLinks("account.example.com/").subscription).toBe(
      "https://account.example.com/account/plan",
    );
  });
  it.each([
    ["http://127.0.0.1:18080/some/path?x=1", "http://127.0.0.1:18081"],
    ["http://127.0.0.1:10143/", "http://127.0.0.1:5173"],
    ["https://a.example.com/base/", "https://a.example.com/base"],
  ])("resolves the account-centre base %j to %j", (input, out) =>
    expect(resolveAccountCenterBase(input, "")).toBe(out),
  );
  it("removes the api and version segments for the console", () => {
    expect(buildApiConsoleUrl("https://api.example.com/api/v1/", "/console/token")).toBe(
      "https://api.example.com/console/token",
    );
  });
  it.each([
    ["  ", "https://a.com?x=1"],
    ["tok", "https://a.com/?x=1&access_token=tok"],
  ])("appends token %j", (token, out) =>
    expect(appendAccessToken("https://a.com?x=1", token)).toBe(token.trim() ? out : "https://a.com?x=1"),
  );
  it("normalises addresses and strips service suffixes", () => {
    expect(normalizeHttpUrl(" HTTP://x.com ")).toBe("HTTP://x.com");
    expect(normalizeHttpUrl("x.com")).toBe("https://x.com");
    expect(stripServiceSuffix("https://x.com/Gatewyn/")).toBe("https://x.com");
  });
});
