// Release metadata and disk images for the desktop self-update. The packages are the ones
// `make package` writes (Halvon-<version>.dmg with its .sha256 beside it) in the folder named by
// HALVON_DEV_PACKAGE_DIR, else dist/ of the repository; the newest version is offered. Images
// are served with byte ranges, so the desktop downloads them in parallel segments.
import { createReadStream, readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";

const here = path.dirname(new URL(import.meta.url).pathname);
const IMAGE = /^Halvon-(\d+\.\d+\.\d+(?:-[0-9A-Za-z.]+)?)\.dmg$/;

function versionKey(v) {
  const [core, pre] = v.split("-");
  return { parts: core.split(".").map(Number), pre: pre ?? null };
}

function newer(a, b) {
  const x = versionKey(a);
  const y = versionKey(b);
  for (let i = 0; i < 3; i++) if (x.parts[i] !== y.parts[i]) return x.parts[i] > y.parts[i];
  if (x.pre === y.pre) return false;
  if (x.pre === null) return true;
  if (y.pre === null) return false;
  return x.pre > y.pre;
}

/** The newest package in the folder: { version, file, size, sha256 }, or null. */
export function newestPackage(dir) {
  let best = null;
  let names = [];
  try {
    names = readdirSync(dir);
  } catch {
    return null;
  }
  for (const name of names) {
    const m = IMAGE.exec(name);
    if (!m) continue;
    let sha256 = "";
    try {
      sha256 = readFileSync(path.join(dir, name + ".sha256"), "utf8").trim().split(/\s+/)[0];
    } catch {
      continue; // a package without its digest is never offered
    }
    if (!/^[0-9a-f]{64}$/.test(sha256)) continue;
    if (!best || newer(m[1], best.version)) {
      best = { version: m[1], file: path.join(dir, name), name, size: statSync(path.join(dir, name)).size, sha256 };
    }
  }
  return best;
}

function sendFile(req, res, file, size) {
  const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? "");
  const headers = { "Content-Type": "application/octet-stream", "Accept-Ranges": "bytes" };
  if (range) {
    const first = Number(range[1]);
    const last = range[2] === "" ? size - 1 : Math.min(Number(range[2]), size - 1);
    if (first >= size || first > last) {
      res.writeHead(416, { ...headers, "Content-Range": `bytes */${size}` });
      res.end();
      return;
    }
    res.writeHead(206, { ...headers, "Content-Range": `bytes ${first}-${last}/${size}`, "Content-Length": last - first + 1 });
    createReadStream(file, { start: first, end: last }).pipe(res);
    return;
  }
  res.writeHead(200, { ...headers, "Content-Length": size });
  if (req.method === "HEAD") res.end();
  else createReadStream(file).pipe(res);
}

export default function setup(ctx) {
  const dir = () => ctx.env.HALVON_DEV_PACKAGE_DIR || path.resolve(here, "..", "..", "dist");

  ctx.route("cloud", "GET", "/update/desktop/update-meta-mac.json", () => {
    const pkg = newestPackage(dir());
    if (!pkg) return { status: 404, json: { error: "not_found", message: "no package: run `make package` first" } };
    return {
      json: {
        releaseVersion: pkg.version,
        baseVersion: pkg.version,
        buildVersion: 0,
        notes: `Halvon ${pkg.version}, built locally with \`make package\`.`,
        publishedAt: new Date(statSync(pkg.file).mtimeMs).toISOString(),
        compatibility: { compatibleWithOlderVersions: true, minCompatibleVersion: "0.0.0", notice: "" },
        autoUpgrade: false,
        artifacts: [{ fileName: pkg.name, size: pkg.size, sha256: pkg.sha256 }],
      },
    };
  });

  ctx.route("cloud", "GET", "/update/desktop/:name", ({ params, req, res }) => {
    const pkg = newestPackage(dir());
    if (!pkg || params.name !== pkg.name) throw new ctx.HttpError(404, "no such package");
    sendFile(req, res, pkg.file, pkg.size);
  });
}
