// The OCR service of the usage area: documents in, markdown out, directly or as a polled job.
// Recognition here is plain text extraction: Poppler's pdftotext for PDF, the XML inside
// docx/pptx/xlsx (read with unzip), the text of HTML. Images have no engine here.
import { execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

const PROVIDER = "devcloud-text";
const TOOL_TIMEOUT_MS = 60_000;
const TOOL_OUTPUT_BYTES = 64 * 1024 * 1024;
const JOB_KEEP_MS = 30 * 60_000;

function run(file, args) {
  return new Promise((resolve, reject) => {
    execFile(
      file,
      args,
      { timeout: TOOL_TIMEOUT_MS, maxBuffer: TOOL_OUTPUT_BYTES, encoding: "buffer" },
      (err, stdout) => (err ? reject(err) : resolve(stdout)),
    );
  });
}

/** The parts of a multipart/form-data body: [{ name, filename, type, data: Buffer }]. */
export function parseMultipart(raw, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType ?? "");
  if (!m) return null;
  const boundary = Buffer.from("--" + (m[1] ?? m[2]).trim());
  const parts = [];
  let pos = raw.indexOf(boundary);
  while (pos >= 0) {
    const start = pos + boundary.length;
    if (raw.subarray(start, start + 2).toString() === "--") break;
    const headEnd = raw.indexOf("\r\n\r\n", start);
    if (headEnd < 0) break;
    const next = raw.indexOf(boundary, headEnd + 4);
    if (next < 0) break;
    const head = raw.subarray(start, headEnd).toString("utf8");
    const data = raw.subarray(headEnd + 4, next - 2); // the CRLF before the boundary
    const disp = /content-disposition:[^\r\n]*/i.exec(head)?.[0] ?? "";
    parts.push({
      name: /\bname="([^"]*)"/i.exec(disp)?.[1] ?? "",
      filename: /\bfilename="([^"]*)"/i.exec(disp)?.[1],
      type: /content-type:\s*([^\r\n]*)/i.exec(head)?.[1]?.trim() ?? "",
      data,
    });
    pos = next;
  }
  return parts;
}

/**
 * A reference file sent as multipart form data: the "file" part, and its name, description and
 * type from their own fields when given, else from the part.
 */
export function uploadedAsset(ctx, raw, headers) {
  const parts = parseMultipart(raw, headers["content-type"]);
  const file = parts?.find((p) => p.name === "file");
  if (!file) throw new ctx.HttpError(400, "a file part is required");
  const field = (n) => parts.find((p) => p.name === n)?.data.toString("utf8");
  return {
    name: field("name") ?? file.filename ?? "file",
    description: field("description") ?? "",
    mime_type: field("mime_type") ?? file.type ?? "application/octet-stream",
    data: file.data,
  };
}

const decodeXml = (s) =>
  s
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&#(\d+);/g, (_, n) => String.fromCodePoint(Number(n)))
    .replace(/&#x([0-9a-f]+);/gi, (_, n) => String.fromCodePoint(parseInt(n, 16)))
    .replace(/&amp;/g, "&");

async function zipEntries(file, pattern) {
  const list = (await run("unzip", ["-Z1", "--", file])).toString("utf8").split("\n").filter(Boolean);
  const wanted = list.filter((n) => pattern.test(n)).sort((a, b) => a.localeCompare(b, "en", { numeric: true }));
  const out = [];
  for (const name of wanted) out.push([name, (await run("unzip", ["-p", "--", file, name])).toString("utf8")]);
  return out;
}

function paragraphs(xml, paraTag, textTag) {
  const out = [];
  for (const p of xml.split(new RegExp(`</${paraTag}>`))) {
    const runs = [...p.matchAll(new RegExp(`<${textTag}(?: [^>]*)?>([^<]*)</${textTag}>`, "g"))].map((r) =>
      decodeXml(r[1]),
    );
    const line = runs.join("").trim();
    if (line) out.push(line);
  }
  return out;
}

async function docxText(file) {
  const [[, xml] = []] = await zipEntries(file, /^word\/document\.xml$/);
  if (!xml) throw new Error("not a Word document");
  return paragraphs(xml, "w:p", "w:t").join("\n\n");
}

async function pptxText(file) {
  const slides = await zipEntries(file, /^ppt\/slides\/slide\d+\.xml$/);
  if (!slides.length) throw new Error("not a presentation");
  return slides.map(([, xml], i) => `## Slide ${i + 1}\n\n` + paragraphs(xml, "a:p", "a:t").join("\n")).join("\n\n");
}

function cellColumn(ref) {
  let n = 0;
  for (const c of /^[A-Z]+/.exec(ref)?.[0] ?? "A") n = n * 26 + (c.charCodeAt(0) - 64);
  return n - 1;
}

async function xlsxText(file) {
  const [[, sharedXml] = []] = await zipEntries(file, /^xl\/sharedStrings\.xml$/);
  const shared = sharedXml
    ? sharedXml
        .split("</si>")
        .slice(0, -1)
        .map((si) => [...si.matchAll(/<t(?: [^>]*)?>([^<]*)<\/t>/g)].map((m) => decodeXml(m[1])).join(""))
    : [];
  const sheets = await zipEntries(file, /^xl\/worksheets\/sheet\d+\.xml$/);
  if (!sheets.length) throw new Error("not a spreadsheet");
  const out = [];
  sheets.forEach(([, xml], i) => {
    const rows = [];
    for (const row of xml.matchAll(/<row[^>]*>([\s\S]*?)<\/row>/g)) {
      const cells = [];
      for (const c of row[1].matchAll(/<c ([^>]*?)(?:\/>|>([\s\S]*?)<\/c>)/g)) {
        const attrs = c[1];
        const ref = /r="([A-Z]+)\d+"/.exec(attrs)?.[1] ?? "A";
        const type = /t="([^"]+)"/.exec(attrs)?.[1];
        const v = /<v>([^<]*)<\/v>/.exec(c[2] ?? "")?.[1];
        const inline = /<t(?: [^>]*)?>([^<]*)<\/t>/.exec(c[2] ?? "")?.[1];
        let value = "";
        if (type === "s" && v !== undefined) value = shared[Number(v)] ?? "";
        else if (type === "inlineStr") value = decodeXml(inline ?? "");
        else if (v !== undefined) value = decodeXml(v);
        cells[cellColumn(ref)] = value.replace(/\|/g, "\\|").replace(/\n/g, " ");
      }
      if (cells.length) rows.push(Array.from(cells, (x) => x ?? ""));
    }
    const width = Math.max(1, ...rows.map((r) => r.length));
    const line = (r) => "| " + Array.from({ length: width }, (_, k) => r[k] ?? "").join(" | ") + " |";
    const table = rows.length ? [line(rows[0]), "|" + " --- |".repeat(width), ...rows.slice(1).map(line)] : [];
    out.push(`## Sheet ${i + 1}\n\n` + table.join("\n"));
  });
  return out.join("\n\n");
}

function htmlText(buf) {
  return buf
    .toString("utf8")
    .replace(/<(script|style)[\s\S]*?<\/\1>/gi, "")
    .replace(/<br\s*\/?>|<\/(p|div|h\d|li|tr)>/gi, "\n")
    .replace(/<[^>]+>/g, "")
    .replace(/&nbsp;/g, " ")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&amp;/g, "&")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

class OcrError extends Error {
  constructor(status, message, detail) {
    super(message);
    this.status = status;
    this.detail = detail;
  }
}

const FORMAT_BY_TYPE = {
  "application/pdf": "pdf",
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document": "docx",
  "application/vnd.openxmlformats-officedocument.presentationml.presentation": "pptx",
  "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet": "xlsx",
  "text/html": "html",
};

const IMAGE_EXT = /\.(png|jpe?g|gif|bmp|webp|tiff?|heic|heif|avif|ico)$/i;

/** Markdown of one uploaded document. */
export async function recognise(part) {
  const name = part.filename ?? "document";
  // The format comes from the declared type when it names one (a converted document keeps its
  // original name), else from the name's extension.
  const ext = FORMAT_BY_TYPE[part.type.split(";")[0].trim().toLowerCase()] ?? path.extname(name).slice(1).toLowerCase();
  if (IMAGE_EXT.test(name) || part.type.startsWith("image/"))
    throw new OcrError(422, "no OCR engine for images", "this service reads text documents only");
  const dir = await mkdtemp(path.join(os.tmpdir(), "devcloud-ocr-"));
  try {
    const file = path.join(dir, "upload." + (ext.replace(/[^a-z0-9]/g, "") || "bin"));
    await writeFile(file, part.data, { mode: 0o600 });
    let text;
    try {
      if (ext === "pdf")
        text = (await run("pdftotext", ["-layout", "-enc", "UTF-8", "--", file, "-"])).toString("utf8");
      else if (ext === "docx") text = await docxText(file);
      else if (ext === "pptx") text = await pptxText(file);
      else if (ext === "xlsx") text = await xlsxText(file);
      else if (ext === "html" || ext === "htm") text = htmlText(part.data);
      else throw new OcrError(422, "unsupported document format", `.${ext || "unknown"}`);
    } catch (error) {
      if (error instanceof OcrError) throw error;
      throw new OcrError(422, "document could not be read", String(error.message ?? error).split("\n")[0]);
    }
    return `# ${name}\n\n${text.trim()}`;
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

export default function setup(ctx) {
  const jobs = new Map();

  function upload({ raw, headers, bearer }) {
    if (!bearer) throw new ctx.HttpError(401, "missing bearer token");
    const parts = parseMultipart(raw, headers["content-type"]);
    const file = parts?.find((p) => p.name === "file");
    if (!file) throw new ctx.HttpError(400, "missing file part");
    return file;
  }

  const failure = (error) => ({
    status: error.status ?? 500,
    json: { error: { message: error.message, detail: error.detail ?? "" } },
  });

  // Served where the page's environment sends every usage-service path (its "authApiBase", the
  // identity address here), and on the cloud port as before.
  for (const service of ["identity", "cloud"]) {
    ctx.route(service, "POST", "/api/meterly/ocr/parse", async (req) => {
      const file = upload(req);
      try {
        const markdown = await recognise(file);
        return { headers: { "x-ocr-provider": PROVIDER }, json: { success: true, markdown, provider: PROVIDER } };
      } catch (error) {
        return failure(error);
      }
    });

    ctx.route(service, "POST", "/api/meterly/ocr/parse/async", (req) => {
      const file = upload(req);
      const jobId = randomUUID();
      const job = { status: "queued", at: Date.now() };
      jobs.set(jobId, job);
      setImmediate(async () => {
        job.status = "running";
        try {
          const markdown = await recognise(file);
          job.body = JSON.stringify({ markdown, provider: PROVIDER });
          job.status = "succeeded";
        } catch (error) {
          job.error = { message: error.message, detail: error.detail ?? "" };
          job.status = "failed";
        }
      });
      for (const [id, j] of jobs) if (Date.now() - j.at > JOB_KEEP_MS) jobs.delete(id);
      return { json: { jobId } };
    });

    ctx.route(service, "GET", "/api/meterly/ocr/parse/jobs/:id", ({ params, bearer }) => {
      if (!bearer) throw new ctx.HttpError(401, "missing bearer token");
      const job = jobs.get(params.id);
      if (!job) throw new ctx.HttpError(404, "no such job");
      return {
        json: { status: job.status, ...(job.body ? { body: job.body } : {}), ...(job.error ? { error: job.error } : {}) },
      };
    });
  }
}
