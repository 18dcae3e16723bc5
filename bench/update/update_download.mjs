// The update download side by side with the usual tools, in one run: Debian's nginx on 127.0.0.1
// serves a 200 MB image with a per-connection rate limit; our parallel download, aria2c tuned as
// a user would tune it for one large file (`-x6 -s6 -k1M --file-allocation=none`: six
// connections, 1 MiB pieces, no preallocation) and `curl` fetch it, each timed as a whole process
// from start to exit. Our SHA-256 verification of the image (as a whole process too) is timed
// against `sha256sum` and `openssl dgst -sha256` of the same file, in the page cache. Every
// contender runs in every round, in an order that flips every round; medians.
// Targets: ours reaches >= 95% of the cap that the rate limit puts on six connections (the most
// our download may open, and what tuned aria2c opens too, so neither can pass it; aria2c's own
// share is reported beside it) and >= 4 x curl in throughput; verification >= 0.9 x the faster of
// sha256sum and openssl.
import { execFileSync, spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { chmodSync, closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, statSync, writeSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { figure, interleaved, median } from "../lib/rounds.mjs";

const SIZE = 200 * 1024 * 1024;
const RATE = process.env.HALVON_BENCH_RATE ?? "8m"; // per connection
// nginx's rate in MiB/s: a number with an optional k or m (binary units, as nginx reads them).
const RATE_MIBPS = (() => {
  const m = /^(\d+(?:\.\d+)?)([kKmM]?)$/.exec(RATE);
  if (!m) throw new Error(`HALVON_BENCH_RATE must be a number with an optional k or m, not ${RATE}`);
  const n = Number(m[1]);
  return m[2] === "" ? n / 1048576 : /[kK]/.test(m[2]) ? n / 1024 : n;
})();
// The connections our download opens for an image this large: no download can beat this many
// rate-limited connections.
const CONNECTIONS = 6;
const CAP_MIBPS = CONNECTIONS * RATE_MIBPS;
const RUNS = Number(process.env.HALVON_BENCH_RUNS ?? 3);
const buildDir = process.env.HALVON_BUILD_DIR ?? join(import.meta.dirname, "..", "..", "build");
const tool = join(buildDir, "bench", "update", "update-download-tool");
const verifyTool = join(buildDir, "bench", "update", "update-verify-tool");
// aria2c as a user would run it for one large file: six connections, 1 MiB pieces (its default
// minimum of 20 MB would leave connections idle), and no preallocation of the file.
const ARIA2C_TUNED = ["-x6", "-s6", "-k1M", "--file-allocation=none"];

function which(cmd) {
  try {
    return execFileSync("sh", ["-c", `command -v ${cmd}`], { encoding: "utf8" }).trim();
  } catch {
    return "";
  }
}

const nginx = which("nginx") || (statSync("/usr/sbin/nginx", { throwIfNoEntry: false }) ? "/usr/sbin/nginx" : "");
if (!nginx || !which("aria2c") || !which("curl") || !which("openssl")) {
  console.log("update download: skipped (needs nginx, aria2c, curl and openssl: `make bench` installs them)");
  process.exit(0);
}

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

const root = mkdtempSync(join(tmpdir(), "halvon-bench-update-"));
chmodSync(root, 0o755);
const www = join(root, "www");
const work = join(root, "work");
mkdirSync(www);
mkdirSync(work, { mode: 0o700 });
mkdirSync(join(root, "nginx"));

// The image: random bytes, so nothing compresses or dedupes.
const image = join(www, "Halvon-bench.dmg");
const fd = openSync(image, "w");
const hash = createHash("sha256");
for (let done = 0; done < SIZE; done += 8 * 1024 * 1024) {
  const block = randomBytes(8 * 1024 * 1024);
  hash.update(block);
  writeSync(fd, block);
}
closeSync(fd);
const expected = hash.digest("hex");

const port = await freePort();
const prefix = join(root, "nginx");
writeFileSync(
  join(prefix, "nginx.conf"),
  `${process.getuid() === 0 ? "user root root;" : ""}
worker_processes 2;
daemon off;
pid ${prefix}/nginx.pid;
error_log ${prefix}/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path ${prefix}/body;
  proxy_temp_path ${prefix}/proxy;
  fastcgi_temp_path ${prefix}/fastcgi;
  uwsgi_temp_path ${prefix}/uwsgi;
  scgi_temp_path ${prefix}/scgi;
  server {
    listen 127.0.0.1:${port};
    root ${www};
    limit_rate ${RATE};
  }
}
`,
);
const server = spawn(nginx, ["-p", prefix, "-c", join(prefix, "nginx.conf")], { stdio: ["ignore", "ignore", "inherit"] });
const url = `http://127.0.0.1:${port}/Halvon-bench.dmg`;
for (let i = 0; i < 100; i++) {
  try {
    execFileSync("curl", ["-sf", "-o", "/dev/null", "-r", "0-0", url]);
    break;
  } catch {
    await new Promise((r) => setTimeout(r, 100));
  }
}

function timed(fn) {
  const t0 = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t0) / 1e9;
}
const mbps = (secs) => SIZE / 1048576 / secs;

const sha = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");
try {
  const ourImage = join(work, "image.dmg");
  const samples = await interleaved(
    [
      [
        "ours",
        () => {
          // Like aria2c's, the last round's file goes before the clock starts.
          rmSync(ourImage, { force: true });
          const secs = timed(() => execFileSync(tool, ["download", url, work], { env: { ...process.env, TMPDIR: work } }));
          if (sha(ourImage) !== expected) throw new Error("our download is corrupt");
          return secs;
        },
      ],
      [
        "aria2c",
        () => {
          rmSync(join(work, "aria.dmg"), { force: true });
          const secs = timed(() =>
            execFileSync("aria2c", [...ARIA2C_TUNED, "-q", "--allow-overwrite=true", "--auto-file-renaming=false", "-d", work, "-o", "aria.dmg", url]),
          );
          if (sha(join(work, "aria.dmg")) !== expected) throw new Error("aria2c's download is corrupt");
          return secs;
        },
      ],
      ["curl", () => timed(() => execFileSync("curl", ["-sf", "-o", join(work, "curl.dmg"), url]))],
      // The image our download left, in the page cache, for every verifier.
      [
        "verify",
        () => {
          let out;
          const secs = timed(() => (out = JSON.parse(execFileSync(verifyTool, [ourImage], { encoding: "utf8" }))));
          if (out.sha256 !== expected) throw new Error("our verification disagrees");
          return secs;
        },
      ],
      ["sha256sum", () => timed(() => execFileSync("sha256sum", [ourImage]))],
      ["openssl", () => timed(() => execFileSync("openssl", ["dgst", "-sha256", ourImage]))],
    ],
    { rounds: RUNS },
  );
  const ours = samples.ours;
  const aria = samples.aria2c;
  const curl = median(samples.curl);
  const sums = samples.sha256sum;
  const ssl = samples.openssl;

  const o = mbps(median(ours));
  const a = mbps(median(aria));
  const c = mbps(curl);
  const v = mbps(median(samples.verify));
  const s = mbps(median(sums));
  const os = mbps(median(ssl));
  console.log(`image ${SIZE} bytes, nginx limit_rate ${RATE} per connection, median of ${RUNS} runs`);
  console.log(`download ours (6 segments):  ${o.toFixed(1)} MiB/s (${median(ours).toFixed(2)} s)`);
  console.log(`download cap:                ${CAP_MIBPS.toFixed(1)} MiB/s (${CONNECTIONS} connections x ${RATE})   ours reach ${((100 * o) / CAP_MIBPS).toFixed(1)}% of it (target >= 95%), aria2c ${((100 * a) / CAP_MIBPS).toFixed(1)}%`);
  console.log(`download aria2c (tuned):     ${a.toFixed(1)} MiB/s (${median(aria).toFixed(2)} s)   ours/aria2c = ${(o / a).toFixed(2)}`);
  console.log(`download curl:               ${c.toFixed(1)} MiB/s (${curl.toFixed(2)} s)   ours/curl = ${(o / c).toFixed(2)} (target >= 4)`);
  console.log(`verify ours (EVP SHA-256):   ${v.toFixed(0)} MiB/s   sha256sum: ${s.toFixed(0)} MiB/s   openssl dgst: ${os.toFixed(0)} MiB/s`);
  figure({ figure: `update download, whole process, share of the cap of ${CONNECTIONS} connections x ${RATE} (MiB/s)`, ours: o, anchor: CAP_MIBPS, target: ">= 0.95x", met: o / CAP_MIBPS >= 0.95 });
  // A comparison, not a target: tuned aria2c meets the same cap.
  figure({ figure: `update download, whole process, vs aria2c ${ARIA2C_TUNED.join(" ")} (MiB/s)`, ours: o, anchor: a, target: "comparison" });
  figure({ figure: "update download vs curl (MiB/s)", ours: o, anchor: c, target: ">= 4x", met: o / c >= 4 });
  figure({ figure: "update verification vs sha256sum (MiB/s)", ours: v, anchor: s, target: ">= 0.9x", met: v / s >= 0.9 });
  figure({ figure: "update verification vs openssl dgst -sha256 (MiB/s)", ours: v, anchor: os, target: ">= 0.9x", met: v / os >= 0.9 });
} finally {
  server.kill("SIGTERM");
  await new Promise((r) => server.on("exit", r));
  rmSync(root, { recursive: true, force: true });
}
