// A stand-in for window.halvonShell in unit tests: records invokes, answers from a table. It takes
// only calls the native side would take: a name of the generated command list (or a shell
// built-in) and argument keys that command reads. Any other call is refused and fails the test
// (test-support/setup.ts), even when the page swallows the refusal.
// Failures reach the page as the real bridge's do: an Error with a message and a code. A responder
// throws `shellError(code, message)` for a specific code; anything else it throws gets "failed".
import { resetLogBridgeForTests } from "../platform/logger";
import { callProblem } from "../transport/commandTable";
import { shellErrorCode, shellError } from "../transport/shellError";
import { resetShellForTests } from "../transport/shell";

export { shellError };

function asShellError(thrown: unknown): Error {
  if (shellErrorCode(thrown)) return thrown as Error;
  if (thrown instanceof Error) return Object.assign(thrown, { code: "failed" });
  return shellError("failed", String(thrown));
}

const refusedCalls: string[] = [];

/** The calls refused since the last look; the shared test setup fails a test that made any. */
export function takeRefusedCalls(): string[] {
  return refusedCalls.splice(0);
}

export interface Invoke {
  cmd: string;
  args: Record<string, unknown>;
}

export function installFakeShell(responders: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const invokes: Invoke[] = [];
  const listeners = new Map<string, ((e: { event: string; payload: unknown }) => void)[]>();
  (window as unknown as { halvonShell: unknown }).halvonShell = {
    invoke: (cmd: string, args: Record<string, unknown> = {}) => {
      invokes.push({ cmd, args });
      const problem = callProblem(cmd, args);
      if (problem) {
        refusedCalls.push(problem);
        return Promise.reject(shellError("invalid_argument", problem));
      }
      const r = responders[cmd];
      try {
        return Promise.resolve(r ? r(args) : null);
      } catch (e) {
        return Promise.reject(asShellError(e));
      }
    },
    listen: (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return Promise.resolve(() => undefined);
    },
  };
  resetShellForTests();
  resetLogBridgeForTests();
  return {
    invokes,
    responders,
    calls: (cmd: string) => invokes.filter((i) => i.cmd === cmd),
    logEvents: () =>
      invokes.filter((i) => i.cmd === "append_log").map((i) => i.args.entry as { event: string; data?: unknown }),
    emit: (event: string, payload: unknown) => (listeners.get(event) ?? []).forEach((h) => h({ event, payload })),
  };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
