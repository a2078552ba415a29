// Decoding a picture on the page, with the web view's own <img> decoding: for files that the
// workers' decoders cannot read (an SVG drawing, which only a document can render), so that every
// picture the gallery shows can also be framed. The picture is drawn at the size the web view
// reports for it and read back as plain pixels, which the framing workers then take as they take
// their own decoding.
import type { SourcePixels } from '../frame/framePixels';

/** The web view's largest canvas: beyond it drawing silently does nothing. */
const CANVAS_PIXEL_LIMIT = 268_435_456;
/** Rows read back at a time, so that no second whole copy of the picture is made at once. */
const STRIP_PIXELS = 1 << 22;

function loadImage(file: Blob): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => {
      URL.revokeObjectURL(url);
      resolve(img);
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error('Image load failed'));
    };
    img.src = url;
  });
}

/** The picture as the page draws it at its own size: straight-alpha RGBA rows. */
export async function decodeOnPage(file: Blob): Promise<SourcePixels> {
  const img = await loadImage(file);
  const width = img.naturalWidth;
  const height = img.naturalHeight;
  if (width < 1 || height < 1) throw new Error('Image load failed');
  if (width * height > CANVAS_PIXEL_LIMIT) {
    throw new Error(`The picture of ${width} × ${height} pixels is larger than the web view can draw`);
  }
  const canvas = document.createElement('canvas');
  try {
    canvas.width = width;
    canvas.height = height;
    // A plain canvas, as the page draws pictures: one kept for reading back rasterises a drawing's
    // smoothed edges differently.
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('Could not get 2d context');
    ctx.drawImage(img, 0, 0, width, height);
    let data: Uint8ClampedArray;
    try {
      data = new Uint8ClampedArray(width * height * 4);
    } catch (error) {
      if (error instanceof RangeError) throw new Error(`Not enough memory for the picture of ${width} × ${height} pixels`);
      throw error;
    }
    const stripRows = Math.max(1, Math.floor(STRIP_PIXELS / width));
    for (let y = 0; y < height; y += stripRows) {
      const rows = Math.min(stripRows, height - y);
      data.set(ctx.getImageData(0, y, width, rows).data, y * width * 4);
    }
    return { width, height, data };
  } finally {
    // Give the canvas's memory back at once.
    canvas.width = canvas.height = 0;
  }
}
