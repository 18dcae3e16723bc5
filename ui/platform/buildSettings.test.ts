import { describe, expect, it } from "vitest";
import {
  IS_PROD_BUILD,
  SIGNIN_GATE_ENABLED,
  resolveAuthFlavor,
  signInGateEnabled,
  withDevCloud,
} from "./buildSettings";

describe("build settings", () => {
  it.each([
    ["prod", "off", true],
    ["production", "off", true],
    ["", "off", true],
    ["dev", "off", false],
    ["test", "on", true],
    ["dev", "", true],
  ])("environment %j with gate setting %j keeps the sign-in gate: %s", (env, gate, on) =>
    expect(signInGateEnabled(env, gate)).toBe(on),
  );

  it("a build without settings is a production build with the gate on", () => {
    expect(IS_PROD_BUILD).toBe(true);
    expect(SIGNIN_GATE_ENABLED).toBe(true);
  });
});

describe("development flavor override", () => {
  it.each([
    ["personal", "dev", "enterprise", "enterprise"],
    ["enterprise", "dev", "personal", "personal"],
    ["personal", "test", " Enterprise ", "enterprise"],
    ["personal", "dev", "gold", "personal"],
    ["personal", "dev", null, "personal"],
    ["", "dev", null, "personal"],
    ["personal", "prod", "enterprise", "personal"],
    ["personal", "production", "enterprise", "personal"],
    ["personal", "", "enterprise", "personal"],
    ["enterprise", "prod", "personal", "enterprise"],
  ])("built %j in %j with %j reads as %s", (built, appEnv, override, want) => {
    expect(resolveAuthFlavor(built, appEnv, override)).toBe(want);
  });

  const compiled = {
    APP_ENV: "dev",
    ACCOUNT_CENTER_URL: "http://127.0.0.1:18081",
    AUTH_ENV_CONFIG_URL: "http://127.0.0.1:7880/api/environments",
  };
  it.each([
    [
      "a test build takes the addresses handed over at start",
      compiled,
      { identity: "http://127.0.0.1:27880/", accountCentre: "http://127.0.0.1:28081" },
      {
        ...compiled,
        ACCOUNT_CENTER_URL: "http://127.0.0.1:28081",
        AUTH_ENV_CONFIG_URL: "http://127.0.0.1:27880/api/environments",
      },
    ],
    [
      "a production build keeps its own",
      { ...compiled, APP_ENV: "production" },
      { identity: "http://127.0.0.1:27880", accountCentre: "http://127.0.0.1:28081" },
      { ...compiled, APP_ENV: "production" },
    ],
    ["only http(s) addresses are taken", compiled, { identity: "javascript:alert(1)", accountCentre: 5 }, compiled],
    ["nothing handed over", compiled, undefined, compiled],
  ])("%s", (_name, settings, handed, want) => expect(withDevCloud(settings, handed)).toEqual(want));
});
