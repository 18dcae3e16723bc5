// Images the page attaches are scaled down in a canvas before they are sent, so that a photo does
// not cost the model its whole context.
export const MAX_IMAGE_SIDE = 1568;

export function bytesToBase64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

export function imageMime(ext: string): string {
  if (ext === "svg") return "image/svg+xml";
  return "image/" + (ext === "jpg" ? "jpeg" : ext || "png");
}

/** Scales an image data URL so its longer side is at most 1568 px; undecodable images stay. */
export async function scaleImageDataUrl(dataUrl: string, mime: string): Promise<string> {
  if (mime === "image/svg+xml" || typeof document === "undefined" || typeof Image === "undefined") return dataUrl;
  try {
    const img = new Image();
    await new Promise<void>((resolve, reject) => {
      img.onload = () => resolve();
      img.onerror = () => reject(new Error("decode failed"));
      img.src = dataUrl;
    });
    const longer = Math.max(img.naturalWidth, img.naturalHeight);
    if (longer <= MAX_IMAGE_SIDE) return dataUrl;
    const scale = MAX_IMAGE_SIDE / longer;
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(img.naturalWidth * scale);
    canvas.height = Math.round(img.naturalHeight * scale);
    canvas.getContext("2d")?.drawImage(img, 0, 0, canvas.width, canvas.height);
    const type = mime === "image/jpg" ? "image/jpeg" : mime || "image/png";
    const out = canvas.toDataURL(type, 0.85);
    return out.startsWith("data:" + type) ? out : canvas.toDataURL("image/png");
  } catch {
    return dataUrl;
  }
}
