import { describe, expect, it } from "vitest";
import { IS_PROD_BUILD, SIGNIN_GATE_ENABLED, signInGateEnabled } from "./buildSettings";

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
