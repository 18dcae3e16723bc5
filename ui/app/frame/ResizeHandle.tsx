// Dragging a sidebar's inner edge: clamped to [200, 25 % of the viewport]; below 100 px the
// sidebar closes and its width resets to 256. A smaller window only shows the sidebar narrower
// (views/sidebar/width.ts); the width stays the one dragged to.
import { lookupText } from "../../platform/i18n";
import { useUIStore } from "../../stores/ui";
import { clampSidebarWidth } from "../../views/sidebar/width";

export function LeftResizeHandle() {
  const language = useUIStore((s) => s.language);
  const start = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const startX = e.clientX;
    // The drag starts from the width on screen, which a narrow window may show smaller.
    const startWidth = clampSidebarWidth(useUIStore.getState().leftSidebarWidth, window.innerWidth);
    let collapse = false;
    document.body.style.cursor = "col-resize";
    document.body.style.userSelect = "none";
    const move = (ev: PointerEvent) => {
      const raw = startWidth + (ev.clientX - startX);
      collapse = raw < 100;
      useUIStore.getState().setLeftSidebarWidth(clampSidebarWidth(raw, window.innerWidth));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      document.body.style.cursor = "";
      document.body.style.userSelect = "";
      if (collapse) {
        const ui = useUIStore.getState();
        ui.setLeftSidebarWidth(256);
        if (ui.leftSidebarOpen) ui.toggleLeftSidebar();
      }
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return (
    <div
      className="resize-handle"
      role="separator"
      aria-orientation="vertical"
      aria-label={lookupText(language, "sidebar.resizeLeft")}
      onPointerDown={start}
    />
  );
}
