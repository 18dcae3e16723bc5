// The page's tooltip, mounted once at the root; `installTooltipLayer` drives it.
import { useEffect, useRef } from "react";
import { installTooltipLayer } from "./tooltipLayer";

export function TooltipLayer() {
  const tip = useRef<HTMLDivElement>(null);
  useEffect(() => (tip.current ? installTooltipLayer(tip.current) : undefined), []);
  // The text is the element's own title, which assistive technology already reads.
  return <div ref={tip} className="page-tooltip" aria-hidden="true" data-testid="page-tooltip" hidden />;
}
