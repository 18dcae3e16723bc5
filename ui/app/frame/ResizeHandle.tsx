// Dragging a sidebar's inner edge: clamped to [200, 25 % of the viewport]; below 100 px the
// sidebar closes and its width resets to 256.
import { useEffect } from "react";
import { lookupText } from "../../platform/i18n";
import { useUIStore } from "../../stores/ui";

export function clampSidebarWidth(px: number, viewport: number): number {
  return Math.min(Math.max(200, Math.floor(viewport * 0.25)), Math.max(200, Math.round(px)));
}

export function LeftResizeHandle() {
  const language = useUIStore((s) => s.language);
  useEffect(() => {
    const onResize = () => {
      const ui = useUIStore.getState();
      const w = clampSidebarWidth(ui.leftSidebarWidth, window.innerWidth);
      if (w !== ui.leftSidebarWidth) ui.setLeftSidebarWidth(w);
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  const start = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = useUIStore.getState().leftSidebarWidth;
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
