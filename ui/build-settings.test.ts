import { describe, expect, it } from "vitest";
import { buildSettings } from "./build-settings";

const loopback = /127\.0\.0\.1|localhost/i;

describe("page build settings", () => {
  it.each([["prod"], ["production"], [" PROD "]])(
    "the production build %j knows no development cloud and keeps the sign-in gate",
    (appEnv) => {
      const s = buildSettings({ HALVON_APP_ENV: appEnv, HALVON_APP_VERSION: "3.6.0" });
      expect(Object.values(s).filter((v) => loopback.test(v))).toEqual([]);
      expect(s.ACCOUNT_CENTER_URL).toBe("");
      expect(s.AUTH_ENV_CONFIG_URL).toBe("");
      expect(s.SIGNIN_GATE).toBe("on");
      expect(s.APP_VERSION).toBe("3.6.0");
    },
  );

  it("the production build takes the cloud addresses it is given", () => {
    const s = buildSettings({
      HALVON_APP_ENV: "prod",
      HALVON_ACCOUNT_CENTER_URL: "https://account.example.test",
      HALVON_AUTH_ENV_CONFIG_URL: "https://id.example.test/api/environments",
    });
    expect(s.ACCOUNT_CENTER_URL).toBe("https://account.example.test");
    expect(s.AUTH_ENV_CONFIG_URL).toBe("https://id.example.test/api/environments");
  });

  it.each([[undefined], ["dev"], ["test"]])("the build %j talks to the development cloud", (appEnv) => {
    const s = buildSettings({ HALVON_APP_ENV: appEnv });
    expect(s.APP_ENV).toBe(appEnv ?? "dev");
    expect(s.ACCOUNT_CENTER_URL).toBe("http://127.0.0.1:18081");
    expect(s.AUTH_ENV_CONFIG_URL).toBe("http://127.0.0.1:7880/api/environments");
    expect(s.SIGNIN_GATE).toBe("on");
  });

  it("a gate setting from the environment never reaches the page", () => {
    expect(buildSettings({ HALVON_APP_ENV: "dev", HALVON_SIGNIN_GATE: "off" }).SIGNIN_GATE).toBe("on");
  });
});

describe("the vite configuration", () => {
  it("hands the page the production settings when HALVON_APP_ENV=prod", async () => {
    const saved = { ...process.env };
    try {
      for (const k of Object.keys(process.env)) if (k.startsWith("HALVON_")) delete process.env[k];
      process.env.HALVON_APP_ENV = "prod";
      const { default: config } = await import("./vite.config");
      const built = JSON.parse(String((config as { define?: Record<string, unknown> }).define?.__HALVON_BUILD__));
      expect(built).toEqual(buildSettings({ HALVON_APP_ENV: "prod" }));
      expect(built.APP_ENV).toBe("prod");
    } finally {
      process.env = saved;
    }
  });
});
