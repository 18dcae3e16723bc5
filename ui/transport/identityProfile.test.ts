import { describe, expect, it } from "vitest";
import { parseCompany, parseUserProfile, resolveGatewynPostLoginPhase } from "./identityProfile";

const base = { id: "u1", email: "cy@company.dev" };
const devco = {
  id: "devco",
  name: "Dev Co",
  team_ids: ["eng", 7, "ops"],
  teams: ["Engineering", "Operations"],
  capabilities: ["template.use"],
};

describe("companies of a signed-in account", () => {
  it.each([
    [
      "a personal account ignores company fields",
      { ...base, company_id: "devco", current_company: devco },
      false,
      undefined,
      0,
      "authenticated",
    ],
    [
      "the current company",
      { ...base, company_id: "devco", current_company: devco, companies: [devco] },
      true,
      "devco",
      1,
      "authenticated",
    ],
    ["the current company without a list", { ...base, current_company: devco }, true, "devco", 1, "authenticated"],
    ["a company id alone", { ...base, company_id: "acme" }, true, "acme", 0, "authenticated"],
    [
      "companies but none current",
      { ...base, companies: [devco, { company_id: "b" }] },
      true,
      undefined,
      2,
      "select-company",
    ],
    ["no company at all", { ...base }, true, undefined, 0, "needs-company"],
    [
      "entries without an id are dropped",
      { ...base, companies: [{ name: "x" }, null, "devco"] },
      true,
      undefined,
      0,
      "needs-company",
    ],
  ])("%s", (_name, profile, enterprise, companyId, count, phase) => {
    const user = parseUserProfile(profile as Record<string, unknown>, enterprise);
    expect(user.companyId).toBe(companyId);
    expect(user.companies).toHaveLength(count);
    expect(resolveGatewynPostLoginPhase(user, enterprise)).toBe(phase);
    for (const k of ["company_id", "company_name", "current_company", "companies"])
      expect(user.raw).not.toHaveProperty(k);
  });

  it.each([
    [
      devco,
      {
        id: "devco",
        name: "Dev Co",
        teamIds: ["eng", "ops"],
        teamNames: ["Engineering", "Operations"],
        capabilities: ["template.use"],
      },
    ],
    [
      { company_id: 12, company_name: "N", unavailable_reason: "expired" },
      { id: "12", name: "N", teamIds: [], teamNames: [], capabilities: [], unavailableReason: "expired" },
    ],
    [{ id: " " }, null],
    [[devco], null],
  ])("reads %j", (entry, want) => {
    expect(parseCompany(entry)).toEqual(want);
  });
});
