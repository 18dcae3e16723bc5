import type { ChildProcess } from "node:child_process";
import type { ReadBuffer } from "@modelcontextprotocol/sdk/shared/stdio.js";
import type { Transport } from "@modelcontextprotocol/sdk/shared/transport.js";
import type { JSONRPCMessage } from "@modelcontextprotocol/sdk/types.js";
import { killMarked, newRunMark, spawnOwned, type OwnedChild } from "../util/ownedProcesses";
import { mcpSdk } from "./sdk";

export interface StdioServerLaunch {
  command: string;
  args: string[];
  env: Record<string, string>;
  cwd?: string;
}

/** How long a server gets after the end of its input, and again after SIGTERM, before SIGKILL. */
export const SERVER_STOP_GRACE_MS = 1000;

/**
 * A local MCP server over its standard streams, started in a process group of its own under the
 * containment helper. Closing ends its input, then sends SIGTERM and at last ends the whole tree
 * (and every process that carries the server's mark), so a server that ignores both cannot
 * outlive its removal, nor can anything it started.
 */
export class GroupStdioTransport implements Transport {
  onclose?: () => void;
  onerror?: (error: Error) => void;
  onmessage?: (message: JSONRPCMessage) => void;
  private child: ChildProcess | null = null;
  private owned: OwnedChild | null = null;
  private readonly buffer: ReadBuffer = new (mcpSdk().ReadBuffer)();
  private readonly mark = newRunMark();
  private exited: Promise<void> = Promise.resolve();

  constructor(
    private readonly launch: StdioServerLaunch,
    private readonly onStderr: (text: string) => void,
    private readonly graceMs = SERVER_STOP_GRACE_MS,
  ) {}

  get pid(): number | null {
    return this.child?.pid ?? null;
  }

  start(): Promise<void> {
    if (this.child) return Promise.reject(new Error("The server was already started"));
    return new Promise((resolve, reject) => {
      const owned = spawnOwned(
        this.launch.command,
        this.launch.args,
        {
          env: { ...mcpSdk().getDefaultEnvironment(), ...this.launch.env },
          stdio: ["pipe", "pipe", "pipe"],
          ...(this.launch.cwd ? { cwd: this.launch.cwd } : {}),
        },
        this.mark,
      );
      const child = owned.child;
      this.child = child;
      this.owned = owned;
      this.exited = new Promise((done) => child.once("close", () => done()));
      child.on("error", (err) => {
        reject(err);
        this.onerror?.(err);
      });
      child.on("spawn", () => resolve());
      child.on("close", () => {
        if (this.child === child) this.child = null;
        // Whatever it left behind goes with it.
        killMarked(this.mark);
        this.onclose?.();
      });
      child.stdin?.on("error", (err) => this.onerror?.(err));
      child.stdout?.on("data", (chunk: Buffer) => {
        try {
          this.buffer.append(chunk);
          for (let m = this.buffer.readMessage(); m !== null; m = this.buffer.readMessage()) this.onmessage?.(m);
        } catch (err) {
          this.onerror?.(err as Error);
          void this.close();
        }
      });
      child.stdout?.on("error", (err) => this.onerror?.(err));
      child.stderr?.setEncoding("utf8");
      child.stderr?.on("data", (text: string) => this.onStderr(text));
    });
  }

  send(message: JSONRPCMessage): Promise<void> {
    const stdin = this.child?.stdin;
    if (!stdin) return Promise.reject(new Error("Not connected"));
    return new Promise((resolve) => {
      if (stdin.write(mcpSdk().serializeMessage(message))) resolve();
      else stdin.once("drain", resolve);
    });
  }

  async close(): Promise<void> {
    const child = this.child;
    const owned = this.owned;
    if (child && owned) {
      const gone = () => child.exitCode !== null || child.signalCode !== null;
      const waitExit = () => Promise.race([this.exited, new Promise<void>((r) => setTimeout(r, this.graceMs).unref())]);
      try {
        child.stdin?.end();
      } catch {
        // Already closed.
      }
      await waitExit();
      if (!gone()) {
        owned.terminate();
        await waitExit();
      }
      owned.kill();
    }
    this.buffer.clear();
  }
}
