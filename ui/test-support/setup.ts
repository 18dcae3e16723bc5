// Shared by every unit test: a call that the native side would not take fails the test.
import { afterEach } from "vitest";
import { takeRefusedCalls } from "./fakeShell";

afterEach(() => {
  const refused = takeRefusedCalls();
  if (refused.length) throw new Error("calls the native command table does not take:\n" + refused.join("\n"));
});
