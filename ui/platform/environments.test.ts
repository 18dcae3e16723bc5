import { beforeEach, describe, expect, it } from "vitest";
import {
  deriveAuthApiBase,
  normalizeEnvKey,
  parseEnvironmentList,
  readEnvironmentCache,
  sameEnvironments,
  writeEnvironmentCache,
} from "./environments";

beforeEach(() => localStorage.clear());

describe("cloud environments", () => {
  it.each([
    [" Production ", "prod"],
    ["", "prod"],
    ["Staging", "staging"],
  ])("normalises the key %j to %j", (given, want) => expect(normalizeEnvKey(given)).toBe(want));

  it("reads the config shape under data, with the bridge URL as identity base", () => {
    const { presets, defaultEnvKey } = parseEnvironmentList({
      data: {
        config: { staging: { baseApiBridgeURL: "https://api.s.example/", WebHomePage: "s.example" }, empty: {} },
      },
    });
    expect(presets.map((p) => [p.key, p.baseUrl, p.cloudWebUrl, p.authApiBase])).toEqual([
      ["staging", "https://api.s.example", "https://s.example", "https://api.s.example"],
    ]);
    expect(defaultEnvKey).toBeNull();
  });

  it("expands the template of the environments shape and takes the last default", () => {
    const { presets, defaultEnvKey } = parseEnvironmentList({
      servicesTemplate: {
        backend: {
          base_api_bridge_url: "{{ .protocol }}://{{.api_host}}/v1{{.missing}}",
          cloud_web_ui_url: "{{.protocol}}://{{.web_host}}",
        },
      },
      environments: {
        Production: { env: { api_host: "api.p.example", web_host: "p.example" }, default: true },
        dev: { env: { protocol: "http", api_host: "127.0.0.1:7880", web_host: "127.0.0.1:18081" }, default: 1 },
      },
    });
    expect(presets.map((p) => [p.key, p.baseUrl, p.cloudWebUrl])).toEqual([
      ["prod", "https://api.p.example/v1", "https://p.example"],
      ["dev", "http://127.0.0.1:7880/v1", "http://127.0.0.1:18081"],
    ]);
    expect(defaultEnvKey).toBe("dev");
  });

  it("keeps a cache only in its own version and compares lists by their fields", () => {
    const { presets } = parseEnvironmentList({ config: { a: { base_api_bridge_url: "https://a.example" } } });
    writeEnvironmentCache(presets);
    expect(sameEnvironments(readEnvironmentCache() ?? [], presets)).toBe(true);
    localStorage.setItem("halvon_auth_env_cache_v3", JSON.stringify({ version: 2, environments: presets }));
    expect(readEnvironmentCache()).toBeNull();
    expect(sameEnvironments(presets, [{ ...presets[0], label: "other" }])).toBe(false);
  });

  it.each([
    ["https://api.x.example/path", "https://api.x.example"],
    ["https://x.example:8443/a", "https://api.x.example"],
  ])("derives the identity base of %j", (cloud, want) => expect(deriveAuthApiBase(cloud)).toBe(want));
});
