import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { installFakeShell, shellError } from "../../test-support/fakeShell";
import { routeEvent } from "../../sync/router";
import { useToolsStore } from "../../stores/tools";
import { useUIStore } from "../../stores/ui";
import { ToolCallCard } from "../conversation/ToolCallCard";
import { PlanEditor, WaitInterventionCard } from "./CuaPanel";
import {
  normalizeBrainStep,
  numberedPlan,
  parseBrainSteps,
  planStepsOf,
  safeScreenshotSrc,
} from "../../stores/brainSteps";

const PNG = "data:image/png;base64,iVBORw0KGgo=";

describe("what the panel accepts", () => {
  it.each([
    [PNG, PNG],
    ["HTTPS://cdn.example.com/s.jpg", "HTTPS://cdn.example.com/s.jpg"],
    ["/shots/1.png", "/shots/1.png"],
    ["file:///etc/passwd", null],
    ["javascript:alert(1)", null],
    ["//evil.example/x.png", null],
    ["data:text/html;base64,PHNjcmlwdD4=", null],
    [42, null],
  ])("screenshot %s → %s", (src, expected) => expect(safeScreenshotSrc(src)).toBe(expected));

  it("reads brain steps from text and drops updates without positive step numbers", () => {
    const steps = parseBrainSteps(
      "Brain Step 1/10 Success Analysis: opened the app Next Goal: click Save\nBrain Step 2/10 Failed Analysis: no dialog",
    );
    expect(steps.map((s) => [s.step, s.step_evaluate, s.analysis, s.next_goal])).toEqual([
      [1, "Success", "opened the app", "click Save"],
      [2, "Failed", "no dialog", ""],
    ]);
    expect(normalizeBrainStep({ step: "3", max_steps: 0 })).toBeNull();
    expect(normalizeBrainStep({ step: "3", max_steps: 12 })?.step).toBe(3);
  });

  it("plan steps come from the list or the numbered text, and go back as numbered lines", () => {
    expect(planStepsOf([" a ", ""], "ignored")).toEqual(["a"]);
    expect(planStepsOf([], "1. open\n2) type\n- save\n\n")).toEqual(["open", "type", "save"]);
    expect(planStepsOf([], "")).toEqual([""]);
    expect(numberedPlan(["open", " ", "save "])).toBe("1. open\n2. save");
  });
});

describe("the panel", () => {
  let view: Mounted;
  let host: HTMLElement;
  let shell: ReturnType<typeof installFakeShell>;
  const render = async (node: React.ReactNode) => view.render(node);
  beforeEach(() => {
    view = mountForTest();
    host = view.host;
    useToolsStore.setState({ cuaWaitInterventions: {}, cuaPlanProposals: {} });
    useUIStore.setState({ language: "en" });
  });
  afterEach(() => {
    view.unmount();
  });

  it("a ComputerUse card shows the run's steps and its screenshot, never a file: one", async () => {
    shell = installFakeShell();
    const call = { id: "c1", name: "ComputerUse", args: { action: "screenshot" }, status: "complete", timestamp: 1 };
    const result = (screenshot: string) => ({
      id: "c1",
      name: "ComputerUse",
      output: "Brain Step 1/10 Success Analysis: a Next Goal: b\nBrain Step 2/10 Failed",
      metadata: { screenshot },
      timestamp: 2,
    });
    await render(<ToolCallCard call={call as never} result={result(PNG)} />);
    expect(host.querySelector("[data-testid=cua-steps]")?.textContent).toContain("CUA Step 2/10");
    expect(host.querySelector("[data-testid=cua-steps]")?.textContent).toContain("20%");
    expect([...host.querySelectorAll("[data-testid=cua-step-line]")].map((l) => l.textContent?.includes("✅"))).toEqual(
      [true, false],
    );
    expect(host.querySelector("[data-testid=cua-screenshot] img")?.getAttribute("src")).toBe(PNG);
    await render(<ToolCallCard call={call as never} result={result("file:///tmp/s.png")} />);
    expect(host.querySelector("[data-testid=cua-screenshot]")).toBeNull();
    // The engine's screenshot event for the call fills it in.
    await act(async () => routeEvent("cuaScreenshot", { toolCallId: "c1", image: PNG }));
    expect(host.querySelector("[data-testid=cua-screenshot] img")?.getAttribute("src")).toBe(PNG);
  });

  it("the wait card answers with the decision and shrinks; a failed answer leaves it usable", async () => {
    let fail = true;
    shell = installFakeShell({
      cua_wait_decision: () => {
        if (fail) throw shellError("failed", "no engine");
        return null;
      },
    });
    useToolsStore.getState().setWaitIntervention("s1", {
      requestId: "w1",
      step: 4,
      maxSteps: 20,
      consecutiveWaits: 5,
      reason: "secure_desktop",
    });
    await render(<WaitInterventionCard sessionId="s1" />);
    expect(host.textContent).toContain("A secure screen is in the way");
    const end = () => host.querySelector<HTMLButtonElement>("[data-testid=cua-wait-end]")!;
    await act(async () => end().click());
    expect(end().disabled).toBe(false);
    fail = false;
    await act(async () => end().click());
    expect(shell.invokes.filter((i) => i.cmd === "cua_wait_decision").at(-1)?.args).toEqual({
      requestId: "w1",
      decision: "end",
    });
    expect(host.querySelector("[data-testid=cua-wait-resolved]")?.textContent).toContain("Ended");
  });

  it("an edited plan reaches the engine as numbered lines; an unedited one as proposed", async () => {
    shell = installFakeShell();
    useToolsStore.getState().setPlanProposal("s1", { id: "p1", plan: "1. open the app\n2. export", steps: [] });
    await render(<PlanEditor sessionId="s1" />);
    await act(async () => host.querySelector<HTMLButtonElement>("[data-testid=plan-add]")!.click());
    const steps = host.querySelectorAll<HTMLElement>("[data-testid=plan-step]");
    await act(async () => steps[2].click());
    const input = host.querySelector<HTMLTextAreaElement>("textarea")!;
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
      set.call(input, "mail it to Dana");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => host.querySelector<HTMLButtonElement>("[data-testid=plan-confirm]")!.click());
    expect(shell.invokes.find((i) => i.cmd === "plan_response")?.args).toEqual({
      id: "p1",
      approved: true,
      editedPlan: "1. open the app\n2. export\n3. mail it to Dana",
    });
    expect(useToolsStore.getState().cuaPlanProposals.s1).toBeFalsy();

    useToolsStore.getState().setPlanProposal("s1", { id: "p2", plan: "", steps: ["only step"] });
    await render(<PlanEditor sessionId="s1" />);
    await act(async () => host.querySelector<HTMLButtonElement>("[data-testid=plan-confirm]")!.click());
    expect(shell.invokes.filter((i) => i.cmd === "plan_response").at(-1)?.args).toEqual({
      id: "p2",
      approved: true,
      editedPlan: null,
    });
  });
});
