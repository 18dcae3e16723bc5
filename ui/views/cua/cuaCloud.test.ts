import { beforeEach, describe, expect, it } from "vitest";
import { useUIStore } from "../../stores/ui";
import { displayLabel, displaysOf, fallbackDisplay } from "./displays";
import { latestShotIndex, liveStateShown, runningIndex, timelineHeader, timelineOf } from "../../stores/cuaTimeline";

beforeEach(() => useUIStore.setState({ language: "en" }));

const monitor = (name: string, x: number, y: number, width = 1920, height = 1080) => ({
  name,
  position: { x, y },
  size: { width, height },
});

describe("the cloud display choice", () => {
  it("keeps monitors with a finite size and place, current first, then primary, then by place", () => {
    const list = displaysOf(
      [
        monitor("Right", 3840, 0),
        monitor("Left", 0, 0),
        monitor("Middle", 1920, 0.4),
        { name: "Broken", position: { x: NaN, y: 0 }, size: { width: 1, height: 1 } },
        null,
      ],
      monitor("Right", 3840, 0),
      monitor("Middle", 1920, 0),
    );
    expect(list.map((d) => [d.id, d.isCurrent, d.isPrimary])).toEqual([
      ["3840,0,1920,1080", true, false],
      ["1920,0,1920,1080", false, true],
      ["0,0,1920,1080", false, false],
    ]);
    expect(displaysOf("not a list", null, null)).toEqual([]);
  });

  it.each([
    [{ name: "HDMI-1", current: true, primary: true }, 0, "HDMI-1 (current/primary) 2560x1440"],
    [{ name: "", current: false, primary: true }, 1, "Display 2 (primary) 2560x1440"],
    [{ name: "DP-2", current: false, primary: false }, 2, "DP-2 2560x1440"],
  ])("labels %j at %i as %s", (d, index, label) => {
    const display = {
      id: "0,0,2560,1440",
      x: 0,
      y: 0,
      width: 2560,
      height: 1440,
      name: d.name,
      isCurrent: d.current,
      isPrimary: d.primary,
    };
    expect(displayLabel(display, index)).toBe(label);
  });

  it.each([
    ["0,0,1920,1080", null],
    ["9,9,9,9", "1920,0,1920,1080"],
    [null, "1920,0,1920,1080"],
  ])("with %s stored picks %s", (stored, want) => {
    const list = displaysOf([monitor("A", 0, 0), monitor("B", 1920, 0)], monitor("B", 1920, 0), monitor("A", 0, 0));
    expect(fallbackDisplay(list, stored)?.id ?? null).toBe(want);
  });
});

describe("the cloud timeline", () => {
  const goals = [
    { id: "g1", goal: "Open the browser", status: "success", screenshotUrl: "https://x.example/1.png" },
    { id: "g2", goal: "Search", status: "running", currentAction: "typing", screenshotUrl: "file:///etc/passwd" },
    { id: "g3", goal: "Report", status: "running" },
  ];

  it.each([
    [
      { startedAt: 1000, updatedAt: 13500, mode: "execute", taskModel: "ultra" },
      "Worked for 12.5s  Mode: Execute · Model: Ultra",
    ],
    [{ startedAt: 1000, updatedAt: 4000, mode: "custom" }, "Worked for 3s  Mode: custom"],
    [{ startedAt: 5000, updatedAt: 1000, taskModel: "basic" }, "Model: Basic"],
    [{}, ""],
  ])("heads %j as %j", (state, header) => expect(timelineHeader(timelineOf(state)!)).toBe(header));

  it("shows only safe screenshots and finds the running and the latest goal", () => {
    const s = timelineOf({ goals })!;
    expect(s.goals.map((g) => g.screenshotUrl)).toEqual(["https://x.example/1.png", null, null]);
    expect([runningIndex(s.goals), latestShotIndex(s.goals)]).toEqual([1, 0]);
    expect(timelineOf("nope")).toBeNull();
  });

  it.each([
    [
      "running runs are always shown",
      { taskId: "t1", statusText: "执行中" },
      [{ taskId: "t1", statusText: "已完成" }],
      true,
    ],
    [
      "a finished run stored under its task id is not",
      { taskId: "t1", statusText: "已完成" },
      [{ taskId: "t1", statusText: "已完成" }],
      false,
    ],
    [
      "nor one stored with the same state",
      { startedAt: 5, statusText: "已停止", goals },
      [{ startedAt: 5, statusText: "已停止", goals }],
      false,
    ],
    [
      "a finished run not stored yet is",
      { taskId: "t2", statusText: "已失败" },
      [{ taskId: "t1", statusText: "已完成" }],
      true,
    ],
  ])("%s", (_name, live, stored, shown) =>
    expect(
      liveStateShown(
        timelineOf(live)!,
        stored.map((x) => timelineOf(x)!),
      ),
    ).toBe(shown),
  );
});
