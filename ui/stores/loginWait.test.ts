import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../test-support/fakeShell";
import { useAuthStore } from "./auth";
import { useLoginWait } from "./loginWait";

const NATIVE = "http://127.0.0.1:7880/account/login?next=http%3A%2F%2F127.0.0.1%3A5000%2Fauth%2Flogin";

beforeEach(() => {
  localStorage.clear();
  useLoginWait.getState().end();
});

describe("the browser sign-in wait", () => {
  it("keeps the native link and the opener's error, and forgets an attempt the user cancelled", async () => {
    const s = installFakeShell({ start_login_flow: () => null, "plugin:shell|open": () => null });
    await useAuthStore.getState().openLogin();
    const wait = useLoginWait.getState();
    expect(wait.active).toBe(true);
    wait.linkKnown(NATIVE);
    wait.linkKnown("file:///etc/passwd");
    wait.openFailed(undefined, "  xdg-open exited with status 4 ");
    expect(useLoginWait.getState()).toMatchObject({ loginUrl: NATIVE, openError: "xdg-open exited with status 4" });

    // Opening again goes through the shell; a handler that starts proves nothing, so the reason stays
    // until a newer one replaces it.
    await useLoginWait.getState().openAgain();
    expect(s.calls("plugin:shell|open").map((c) => c.args.path)).toEqual([NATIVE]);
    expect(useLoginWait.getState().openError).toBe("xdg-open exited with status 4");
    s.responders["plugin:shell|open"] = () => {
      throw new Error("no handler for http");
    };
    await useLoginWait.getState().openAgain();
    expect(useLoginWait.getState().openError).toBe("no handler for http");
    // The shell names the address it failed to open; the wait shows that address already, and
    // gives the reason in the form the native announcement had, so the card keeps its size.
    s.responders["plugin:shell|open"] = (a) => {
      throw new Error(`failed to open ${String(a.path)}: xdg-open exited with status 4`);
    };
    await useLoginWait.getState().openAgain();
    expect(useLoginWait.getState().openError).toBe("xdg-open exited with status 4");

    await useLoginWait.getState().cancel();
    expect(s.calls("cancel_login_flow")).toHaveLength(1);
    useLoginWait.getState().openFailed(NATIVE, "late");
    useLoginWait.getState().linkKnown(NATIVE);
    expect(useLoginWait.getState()).toMatchObject({ active: false, loginUrl: null, openError: null });
  });

  it("when the native flow fails, keeps its link and its error through the web fallback", async () => {
    const s = installFakeShell({
      start_login_flow: () => {
        // The native side announced its link and its failure before answering the error.
        useLoginWait.getState().linkKnown(NATIVE);
        useLoginWait.getState().openFailed(NATIVE, "failed to open: No such file or directory");
        throw new Error("failed to open: No such file or directory");
      },
      "plugin:shell|open": () => {
        throw new Error("no handler for http");
      },
    });
    await useAuthStore.getState().openLogin();
    expect(s.calls("start_login_flow")).toHaveLength(1);
    expect(useLoginWait.getState()).toMatchObject({
      active: true,
      loginUrl: NATIVE,
      openError: "failed to open: No such file or directory",
    });
  });
});
