// Decoding a picture file into plain pixels, off the page's thread. A JPEG file whose colours the
// web view takes as they are stored goes to the same decoder compiled to WebAssembly, which is
// faster (jpegDecode.ts).
// For every other file the web view's decoder does the work (EXIF orientation applied, colour
// profiles converted to sRGB, CMYK, greyscale, 16-bit and animated files taken as the page's <img>
// takes them); the pixels are then read back a strip of rows at a time.
import type { PictureRows, SourcePixels } from '../frame/framePixels';
import { decodePlainJpeg, openUnturnedJpeg, type JpegWarning } from './jpegDecode';
import { pictureDamage } from './jpegDamage';

/** Pixels per strip read back from the decoded picture. */
const STRIP_PIXELS = 1 << 22;
/** The web view's largest canvas: beyond it drawing silently does nothing. */
const CANVAS_PIXEL_LIMIT = 268_435_456;

/** The error for a picture whose pixels do not fit in memory, naming its size. */
export function outOfMemory(what: string, width: number, height: number, bytesPerPixel: number): Error {
  const megabytes = Math.ceil((width * height * bytesPerPixel) / (1024 * 1024));
  return new Error(`Not enough memory for the ${what} of ${width} × ${height} pixels (${megabytes} MB)`);
}

/** Allocates `width × height` RGBA pixels, or throws the out-of-memory error naming that size. */
export function allocatePixels(what: string, width: number, height: number): Uint8ClampedArray {
  try {
    return new Uint8ClampedArray(width * height * 4);
  } catch (error) {
    if (error instanceof RangeError) throw outOfMemory(what, width, height, 4);
    throw error;
  }
}

/** The file is no picture that this decoding can read. */
export class UndecodablePicture extends Error {
  constructor() {
    super('Image load failed');
  }
}

/** A damaged JPEG file: only the page's own decoding shows the part of it that decodes. */
export class DamagedPicture extends UndecodablePicture {
  constructor(readonly damage: string) {
    super();
  }
}

/** A decoded picture; `warning` when the JPEG decoder found the file damaged but could decode it. */
export interface DecodedPicture extends SourcePixels {
  warning?: JpegWarning | null;
}

/** A picture being decoded top to bottom; `finish` ends it with what its decoder warned about. */
export interface PictureRowSource extends PictureRows {
  finish(): JpegWarning | null;
}

/**
 * Opens `file` for decoding row by row when a decoder here gives its rows as shown, top to bottom;
 * null when it must be decoded whole (decodePicture), which also gives the errors of a file that
 * is damaged or no picture. The rows are exactly those decodePicture gives.
 */
export async function openPictureRows(file: Blob): Promise<PictureRowSource | null> {
  if (await pictureDamage(file)) return null;
  return openUnturnedJpeg(file);
}

/** Decodes `file` into straight-alpha RGBA rows (UndecodablePicture when it is no picture it reads). */
export async function decodePicture(file: Blob): Promise<DecodedPicture> {
  const damage = await pictureDamage(file);
  if (damage) throw new DamagedPicture(damage);
  const plain = await decodePlainJpeg(file, allocatePixels);
  if (plain) return plain;
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw new UndecodablePicture();
  }
  try {
    const { width, height } = bitmap;
    if (width < 1 || height < 1) throw new UndecodablePicture();
    const data = allocatePixels('picture', width, height);
    const stripRows = Math.max(1, Math.min(height, Math.floor(STRIP_PIXELS / width)));
    // Drawn whole once and read back a strip at a time: drawing a part of the bitmap costs a whole
    // decoding each time here. A picture too large for one canvas is drawn strip by strip instead.
    const whole = width * height <= CANVAS_PIXEL_LIMIT ? new OffscreenCanvas(width, height) : null;
    const wholeCtx = whole?.getContext('2d', { willReadFrequently: true });
    if (whole && wholeCtx) {
      wholeCtx.drawImage(bitmap, 0, 0);
      bitmap.close();
      for (let y = 0; y < height; y += stripRows) {
        const rows = Math.min(stripRows, height - y);
        data.set(wholeCtx.getImageData(0, y, width, rows).data, y * width * 4);
      }
      whole.width = 0;
      whole.height = 0;
      return { width, height, data };
    }
    const strip = new OffscreenCanvas(width, stripRows);
    const ctx = strip.getContext('2d', { willReadFrequently: true });
    if (!ctx) throw new Error('Could not get 2d context');
    ctx.imageSmoothingEnabled = false;
    for (let y = 0; y < height; y += stripRows) {
      const rows = Math.min(stripRows, height - y);
      ctx.clearRect(0, 0, width, stripRows);
      ctx.drawImage(bitmap, 0, y, width, rows, 0, 0, width, rows);
      data.set(ctx.getImageData(0, 0, width, rows).data, y * width * 4);
    }
    strip.width = 0;
    strip.height = 0;
    return { width, height, data };
  } finally {
    bitmap.close();
  }
}
