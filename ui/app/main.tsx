import { createRoot } from "react-dom/client";

const root = document.getElementById("root")!;
createRoot(root).render(<div>Halvon</div>);
void window.halvonShell?.invoke("ping").catch(() => undefined);
