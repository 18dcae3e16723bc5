// The attachment parse command end to end: the real dispatcher in halvon-driver, the development
// cloud's OCR, LibreOffice for conversions and small fake converters on PATH.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  closeSync,
  ftruncateSync,
  readFileSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDevCloud } from "../../devcloud/server.mjs";
import { Driver } from "../support/driver.mjs";

let cloud;
let driver;
let dir;
let auth;

before(async () => {
  cloud = await startDevCloud({
    dataDir: mkdtempSync(join(tmpdir(), "devcloud-")),
    ports: { identity: 0, accountCentre: 0, cloud: 0 },
  });
  auth = { authApiBase: cloud.urls.identity, authToken: "test-token", userId: "u-1" };
  driver = new Driver();
  dir = mkdtempSync(join(tmpdir(), "attach-files-"));
});
after(async () => {
  driver.child.stdin.end();
  await driver.exited;
  await cloud.close();
});

const grant = (path, recursive = false) => driver.call("renderer_fs_allow_paths", { items: [{ path, recursive }] });
const parse = (attachment, timeout = 60000) => driver.call("parse_attachment_for_context", { attachment }, timeout);

function write(name, content) {
  const p = join(dir, name);
  writeFileSync(p, content);
  return p;
}

const soffice = (args, cwd) =>
  execFileSync("soffice", ["--headless", "--nologo", "--norestore", ...args], {
    cwd,
    env: { ...process.env, HOME: driver.home },
    stdio: "ignore",
    timeout: 120000,
  });

test("a text file is read natively, then answered from the cache", async () => {
  const p = write("notes.txt", "Budget: 42 apples\nOwner: Mia\n");
  await grant(p);
  const first = await parse({ name: "notes.txt", path: p });
  assert.equal(first.ok.parser, "native-text");
  assert.equal(first.ok.fromCache, false);
  assert.match(readFileSync(first.ok.contentPath, "utf8"), /^# notes\.txt\n\nBudget: 42 apples\nOwner: Mia$/);
  assert.equal((await import("node:fs")).statSync(first.ok.contentPath).mode & 0o777, 0o600);
  const second = await parse({ name: "notes.txt", path: p });
  assert.equal(second.ok.fromCache, true);
  assert.equal(second.ok.cacheKey, first.ok.cacheKey);
});

test("refusals and errors, each with its own text", async () => {
  const png = write("pic.png", "not really a png");
  const xyz = write("data.xyz", "bytes");
  await grant(png);
  await grant(xyz);
  const cases = [
    [{ name: "a.txt", path: join(dir, "secret.txt") }, /^resolve path failed: /],
    [{ name: "passwd", path: "/etc/passwd" }, /^renderer fs access denied$/],
    [{ type: "image", name: "pic.png", path: png }, /^images are not parsed in this flow$/],
    [{ name: "pic.png", path: png }, /^image attachments should use vision model; OCR parse skipped$/],
    [{ name: "data.xyz", path: xyz, mimeType: "" }, /^unsupported attachment format for parser: \.xyz \(mime=\)$/],
    [{ name: "x.bin", content: "[Attached binary file: x.bin]" }, /^attachment has no readable source$/],
    [{ name: "doc.pdf", content: "some text" }, /^read \.pdf on this machine failed: pdftotext failed: /],
    [{ name: 5 }, /^invalid attachment payload: /],
  ];
  for (const [attachment, expected] of cases) {
    const r = await parse(attachment);
    assert.match(r.error ?? "", expected, JSON.stringify(attachment));
  }
});

test("a document of 100 MiB or more becomes a local reference and is never uploaded", async () => {
  const p = join(dir, "huge.pdf");
  const fd = openSync(p, "w");
  ftruncateSync(fd, 100 * 1024 * 1024);
  closeSync(fd);
  await grant(p);
  const r = await parse({ name: "huge.pdf", path: p, ...auth });
  assert.equal(r.ok.parser, "native-metadata");
  assert.match(
    readFileSync(r.ok.contentPath, "utf8"),
    /- Size: 100\.0 MB\n- Local path: .*huge\.pdf\n- Extension: \.pdf/,
  );
  assert.equal((await parse({ name: "huge.pdf", path: p, ...auth })).ok.fromCache, false);
});

test("a text file of 100 MiB or more is described, not read into memory", async () => {
  const p = join(dir, "huge.log");
  const fd = openSync(p, "w");
  ftruncateSync(fd, 100 * 1024 * 1024 + 7);
  closeSync(fd);
  await grant(p);
  const r = await parse({ name: "huge.log", path: p });
  assert.equal(r.ok.parser, "native-metadata");
});

// A text made into PDF, Word and OpenDocument files, and a table made into a spreadsheet, by
// LibreOffice in `folder`; then each file parsed and its parser and content checked.
async function parseMadeDocuments(folder, { text, table }, extra, expectations) {
  const src = join(folder, text.name);
  writeFileSync(src, text.body);
  writeFileSync(join(folder, table.name), table.body);
  for (const target of ["pdf", "docx", "odt"]) soffice(["--convert-to", target, "--outdir", folder, src], folder);
  soffice(["--convert-to", "xlsx", "--outdir", folder, join(folder, table.name)], folder);
  for (const [name, parser, content] of expectations) {
    const p = join(folder, name);
    await grant(p);
    const r = await parse({ name, path: p, ...extra }, 120000);
    assert.equal(r.ok?.parser, parser, `${name}: ${r.error}`);
    assert.match(readFileSync(r.ok.contentPath, "utf8"), content);
  }
}

test("PDF, Word and spreadsheet files are read through the OCR service; OpenDocument is converted first", async () => {
  const files = {
    text: { name: "report.txt", body: "Quarterly revenue was 42 apples.\n" },
    table: { name: "sheet.csv", body: "fruit,count\napple,42\npear,7\n" },
  };
  await parseMadeDocuments(dir, files, auth, [
    ["report.pdf", "devcloud-text", /Quarterly revenue was 42 apples\./],
    ["report.docx", "devcloud-text", /Quarterly revenue was 42 apples\./],
    ["sheet.xlsx", "devcloud-text", /\| apple \| 42 \|/],
    ["report.odt", "converted-odt-to-docx-soffice+devcloud-text", /Quarterly revenue was 42 apples\./],
  ]);
});

test("without a sign-in, PDF, office files and OpenDocument are turned into text on this machine", async () => {
  const files = {
    text: { name: "plan.txt", body: "Local plan: 7 pears & 3 plums.\n" },
    table: { name: "stock.csv", body: "fruit,count\npear,7\nplum,3\n" },
  };
  await parseMadeDocuments(mkdtempSync(join(tmpdir(), "attach-local-")), files, {}, [
    ["plan.pdf", "local-pdftotext", /Local plan: 7 pears & 3 plums\./],
    ["plan.docx", "local-docx-xml", /^# plan\.docx\n\nLocal plan: 7 pears & 3 plums\.$/],
    ["stock.xlsx", "local-xlsx-xml", /\| fruit \| count \|\n\| --- \| --- \|\n\| pear \| 7 \|\n\| plum \| 3 \|/],
    ["plan.odt", "converted-odt-to-docx-soffice+local-docx-xml", /Local plan: 7 pears & 3 plums\./],
  ]);
});

test("conversion routes with a fake soffice: its arguments, its failure, and a name that looks like an option", async () => {
  const bin = mkdtempSync(join(tmpdir(), "fake-soffice-"));
  const log = join(bin, "argv.json");
  writeFileSync(
    join(bin, "soffice"),
    `#!/usr/bin/env node
const fs = require('node:fs'), path = require('node:path');
const argv = process.argv.slice(2);
fs.writeFileSync(${JSON.stringify(log)}, JSON.stringify(argv));
if (process.env.FAKE_SOFFICE_FAIL) { process.stderr.write('no filter for this document\\n'); process.exit(3); }
const outdir = argv[argv.indexOf('--outdir') + 1];
const input = argv[argv.length - 1];
const stem = path.basename(input).replace(/\\.[^.]*$/, '');
fs.copyFileSync(${JSON.stringify(join(dir, "report.docx"))}, path.join(outdir, stem + '.' + argv[argv.indexOf('--convert-to') + 1]));
`,
  );
  chmodSync(join(bin, "soffice"), 0o755);
  const env = { PATH: `${bin}:${process.env.PATH}` };
  for (const fail of [false, true]) {
    const d = new Driver({ env: fail ? { ...env, FAKE_SOFFICE_FAIL: "1" } : env });
    try {
      const sub = join(d.home, "docs");
      mkdirSync(sub);
      const p = join(sub, "-rf.wps");
      writeFileSync(p, "pretend wps bytes " + fail);
      await d.call("renderer_fs_allow_paths", { items: [{ path: p }] });
      const r = await d.call(
        "parse_attachment_for_context",
        { attachment: { name: "-rf.wps", path: p, ...auth } },
        60000,
      );
      const argv = JSON.parse(readFileSync(log, "utf8"));
      assert.deepEqual(argv.slice(0, 5), ["--headless", "--nologo", "--norestore", "--convert-to", "docx"]);
      assert.equal(argv[5], "--outdir");
      assert.equal(argv[7], p, 'an absolute path never begins with "-"');
      assert.ok(!existsSync(argv[6]), "the conversion folder is removed afterwards");
      if (fail) {
        assert.match(
          r.error,
          /^direct OCR parse for \.wps failed: OCR returned 422 Unprocessable Entity: unsupported document format \(\.wps\) \| convert \.wps before OCR failed: soffice failed: no filter for this document$/,
        );
      } else {
        assert.equal(r.ok.parser, "converted-wps-to-docx-soffice+devcloud-text");
      }
    } finally {
      d.child.stdin.end();
      await d.exited;
    }
  }
});
