// A React root in a fresh element of the test document, for page tests that render a component.
import { act, type ReactNode } from "react";
import { createRoot } from "react-dom/client";

export interface Mounted {
  host: HTMLDivElement;
  render(node: ReactNode): Promise<void>;
  unmount(): void;
}

export function mountForTest(): Mounted {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  return {
    host,
    render: (node) => act(async () => root.render(node)),
    unmount: () => {
      act(() => root.unmount());
      host.remove();
    },
  };
}
