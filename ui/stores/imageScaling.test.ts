import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../test-support/fakeShell";
import { resetBridgeForTests } from "../transport/invoke";
import { attachFromPaths } from "./attachmentFiles";
import { scaleImageDataUrl } from "../platform/imageScaling";

// jsdom decodes no images and draws nothing: a stand-in Image knows each test source's size,
// and the canvas reports what it was asked to draw and encode.
const sizes = new Map<string, [number, number]>();
class FakeImage {
  naturalWidth = 0;
  naturalHeight = 0;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  set src(url: string) {
    const size = [...sizes].find(([prefix]) => url.startsWith(prefix))?.[1];
    queueMicrotask(() => {
      if (!size) return this.onerror?.();
      [this.naturalWidth, this.naturalHeight] = size;
      this.onload?.();
    });
  }
}

let drawn: { width: number; height: number }[] = [];
let encodes: { type: string; quality: unknown }[] = [];
let encodable = (type: string) => type !== "image/webp";

beforeEach(() => {
  sizes.clear();
  drawn = [];
  encodes = [];
  encodable = (type) => type !== "image/webp";
  vi.stubGlobal("Image", FakeImage);
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    const canvas = this;
    return {
      drawImage: () => drawn.push({ width: canvas.width, height: canvas.height }),
    } as unknown as CanvasRenderingContext2D;
  } as never);
  vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockImplementation(function (
    this: HTMLCanvasElement,
    type = "image/png",
    quality?: unknown,
  ) {
    encodes.push({ type, quality });
    // A canvas that cannot write a type hands back PNG, as browsers do.
    const out = encodable(type) ? type : "image/png";
    return `data:${out};base64,${this.width}x${this.height}`;
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("scaling attached images", () => {
  it.each<[string, [number, number], string, [number, number], string, unknown]>([
    ["a wide PNG", [3000, 2000], "image/png", [1568, 1045], "image/png", 0.85],
    ["a tall JPEG", [2000, 3000], "image/jpeg", [1045, 1568], "image/jpeg", 0.85],
    ["a JPEG typed image/jpg", [4000, 1000], "image/jpg", [1568, 392], "image/jpeg", 0.85],
    ["an image of unknown type", [1569, 1569], "", [1568, 1568], "image/png", 0.85],
  ])("draws %s at 1568 px on its longer side", async (_what, size, mime, scaled, type, quality) => {
    sizes.set("data:x", size);
    const out = await scaleImageDataUrl("data:x;base64,AAAA", mime);
    expect(drawn).toEqual([{ width: scaled[0], height: scaled[1] }]);
    expect(encodes[0]).toEqual({ type, quality });
    expect(out).toBe(`data:${type};base64,${scaled[0]}x${scaled[1]}`);
  });

  it("writes PNG when the image's own type cannot be encoded", async () => {
    sizes.set("data:image/webp", [2000, 1000]);
    const out = await scaleImageDataUrl("data:image/webp;base64,AAAA", "image/webp");
    expect(encodes.map((e) => e.type)).toEqual(["image/webp", "image/png"]);
    expect(out).toBe("data:image/png;base64,1568x784");
  });

  it.each<[string, string, string, [number, number] | null]>([
    ["at the limit", "data:image/png;base64,AAAA", "image/png", [1568, 900]],
    ["small", "data:image/png;base64,AAAA", "image/png", [10, 10]],
    ["undecodable", "data:image/png;base64,broken", "image/png", null],
    ["SVG", "data:image/svg+xml;base64,AAAA", "image/svg+xml", [5000, 5000]],
  ])("leaves an image %s as it was", async (_what, url, mime, size) => {
    if (size) sizes.set(url, size);
    expect(await scaleImageDataUrl(url, mime)).toBe(url);
    expect(drawn).toEqual([]);
  });

  it("stores a dropped 3000 × 2000 PNG at 1568 × 1045", async () => {
    resetBridgeForTests();
    installFakeShell({
      renderer_fs_allow_paths: () => null,
      renderer_fs_stat: () => ({ isFile: true, isDirectory: false, size: 4 }),
      renderer_fs_read_file: () => [137, 80, 78, 71],
    });
    sizes.set("data:image/png;base64,", [3000, 2000]);
    const batch = await attachFromPaths(["/home/u/shot.png"]);
    expect(batch.items).toEqual([
      expect.objectContaining({
        name: "shot.png",
        type: "image",
        mimeType: "image/png",
        size: 4,
        path: "/home/u/shot.png",
        data: "data:image/png;base64,1568x1045",
      }),
    ]);
  });
});
