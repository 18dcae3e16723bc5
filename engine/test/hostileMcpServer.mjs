// A minimal MCP server over standard streams that misbehaves on request:
//   --stubborn        ignores SIGTERM and the end of its input
//   --child           starts a grandchild in a session of its own (setsid) that does the same
//   --spam <MiB>      writes that much to standard error, without a single newline, then keeps
//                     writing a little more every few milliseconds
//   --pids <file>     writes "<own pid> <grandchild pid>" to the file once it runs (pids as the
//                     server sees them: in the helper's PID namespace, not ours)
// It serves only with --serve: the test runner, which runs every file in this folder, gets an
// empty file that ends at once.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";

const argv = process.argv.slice(2);
if (!argv.includes("--serve")) process.exit(0);
const has = (flag) => argv.includes(flag);
const value = (flag) => argv[argv.indexOf(flag) + 1];

if (has("--stubborn")) {
  process.on("SIGTERM", () => {});
  setInterval(() => {}, 1 << 30);
}
let grandchild = 0;
if (has("--child")) {
  // The pid file goes on its command line too, so that a test finds it by that from any PID namespace.
  const tag = has("--pids") ? [value("--pids")] : [];
  const code = 'process.on("SIGTERM", () => {}); setInterval(() => {}, 1 << 30);';
  const c = spawn(process.execPath, ["-e", code, ...tag], { detached: true, stdio: "ignore" });
  c.unref();
  grandchild = c.pid ?? 0;
}
if (has("--pids")) writeFileSync(value("--pids"), `${process.pid} ${grandchild}`);
if (has("--spam")) {
  const block = "x".repeat(1 << 20);
  for (let i = 0; i < Number(value("--spam")); i++) process.stderr.write(block);
  setInterval(() => process.stderr.write("y".repeat(4096)), 5);
}

const answer = (id, result) => process.stdout.write(`${JSON.stringify({ jsonrpc: "2.0", id, result })}\n`);
let buf = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => {
  buf += chunk;
  let nl;
  while ((nl = buf.indexOf("\n")) >= 0) {
    const msg = JSON.parse(buf.slice(0, nl));
    buf = buf.slice(nl + 1);
    if (msg.method === "initialize")
      answer(msg.id, {
        protocolVersion: msg.params.protocolVersion,
        capabilities: { tools: {} },
        serverInfo: { name: "hostile", version: "1.0.0" },
      });
    else if (msg.method === "tools/list") answer(msg.id, { tools: [] });
    else if (msg.id !== undefined) answer(msg.id, {});
  }
});
