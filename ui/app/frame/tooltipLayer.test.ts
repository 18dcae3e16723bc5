import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installTooltipLayer, titledElement, tooltipDelay, type TooltipTimers } from "./tooltipLayer";

// Timers the test runs by hand: nothing waits in real time.
function manualTimers() {
  const due = new Map<number, { run: () => void; ms: number }>();
  let next = 1;
  const timers: TooltipTimers = {
    set: (run, ms) => {
      due.set(next, { run, ms });
      return next++;
    },
    clear: (handle) => void due.delete(handle as number),
  };
  const fire = () => {
    const all = [...due.values()];
    due.clear();
    for (const t of all) t.run();
  };
  return { timers, fire, delays: () => [...due.values()].map((t) => t.ms) };
}

const flush = () => new Promise<void>((r) => setTimeout(r, 0)); // lets the mutation observer report
let tip: HTMLDivElement;
let uninstall: () => void;
let clock: ReturnType<typeof manualTimers>;

beforeEach(() => {
  document.body.innerHTML = `
    <div title="Row">
      <button id="plain"><svg id="icon"></svg></button>
      <button id="pin" title="Pin">pin</button>
      <button id="two" title="  Worktree: main\nIsolated  ">two</button>
      <button id="quick" title="ls -la" data-tooltip-delay="300">quick</button>
      <span id="untitled" title="   "></span>
    </div>
    <div id="bare">bare</div>`;
  tip = document.createElement("div");
  document.body.appendChild(tip);
  clock = manualTimers();
  uninstall = installTooltipLayer(tip, clock.timers);
});

afterEach(() => uninstall());

const $ = (id: string) => document.getElementById(id)!;
const hover = (id: string) => $(id).dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
const text = () => (tip.hidden ? null : tip.textContent);

describe("the page tooltip", () => {
  it("finds the nearest element with a non-empty title", () => {
    expect(titledElement($("icon"))?.getAttribute("title")).toBe("Row");
    expect(titledElement($("pin"))?.id).toBe("pin");
    expect(titledElement($("untitled"))?.getAttribute("title")).toBe("Row");
    expect(titledElement($("bare"))).toBeNull();
    expect(titledElement($("icon").ownerDocument)).toBeNull();
  });

  it("waits its delay, or the element's own, and then shows the title with its lines", () => {
    hover("pin");
    expect(text()).toBeNull();
    expect(clock.delays()).toEqual([500]);
    clock.fire();
    expect(text()).toBe("Pin");
    hover("two");
    expect(text()).toBeNull();
    clock.fire();
    expect(text()).toBe("Worktree: main\nIsolated");
    hover("quick");
    expect(clock.delays()).toEqual([300]);
    expect(tooltipDelay($("pin"))).toBe(500);
    $("pin").setAttribute("data-tooltip-delay", "soon");
    expect(tooltipDelay($("pin"))).toBe(500);
  });

  it("moving inside the same element keeps the tooltip; moving to an untitled one hides it", () => {
    hover("plain");
    clock.fire();
    expect(text()).toBe("Row");
    hover("icon");
    expect(clock.delays()).toEqual([]);
    expect(text()).toBe("Row");
    hover("bare");
    expect(text()).toBeNull();
    clock.fire();
    expect(text()).toBeNull();
  });

  it.each([
    ["the pointer leaving the window", () => $("pin").dispatchEvent(new MouseEvent("mouseout", { bubbles: true }))],
    ["a press", () => $("pin").dispatchEvent(new Event("pointerdown", { bubbles: true }))],
    ["a key", () => document.body.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, key: "a" }))],
    ["the wheel", () => $("pin").dispatchEvent(new WheelEvent("wheel", { bubbles: true }))],
    ["a scroll in a panel", () => $("bare").dispatchEvent(new Event("scroll"))],
    ["a window resize", () => window.dispatchEvent(new Event("resize"))],
    ["the window losing focus", () => window.dispatchEvent(new Event("blur"))],
  ])("hides on %s, shown or still waiting", (_name, act) => {
    hover("pin");
    clock.fire();
    act();
    expect(text()).toBeNull();
    hover("two");
    act();
    clock.fire();
    expect(text()).toBeNull();
  });

  it("stays away after a press until the pointer comes back to the element", () => {
    hover("pin");
    clock.fire();
    $("pin").dispatchEvent(new Event("pointerdown", { bubbles: true }));
    hover("pin");
    clock.fire();
    expect(text()).toBeNull();
    hover("bare");
    hover("pin");
    clock.fire();
    expect(text()).toBe("Pin");
  });

  it("goes when its element leaves the document or loses its title, and follows a new title", async () => {
    hover("pin");
    clock.fire();
    $("pin").title = "Unpin";
    await flush();
    expect(text()).toBe("Unpin");
    $("pin").removeAttribute("title");
    await flush();
    expect(text()).toBeNull();

    hover("two");
    clock.fire();
    $("two").remove();
    await flush();
    expect(text()).toBeNull();

    // Removed while waiting: nothing shows when the delay ends.
    hover("quick");
    $("quick").remove();
    clock.fire();
    expect(text()).toBeNull();
  });

  it("takes its listeners away when uninstalled", () => {
    uninstall();
    hover("pin");
    expect(clock.delays()).toEqual([]);
    expect(text()).toBeNull();
  });
});
