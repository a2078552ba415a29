// Decoding a picture file into plain pixels, off the page's thread. A JPEG or PNG file whose
// colours the web view takes as they are stored goes to the same library compiled to WebAssembly,
// which decodes it straight into the one pixel buffer (jpegDecode.ts, pngDecode.ts).
// For every other file the web view's decoder does the work (EXIF orientation applied, colour
// profiles converted to sRGB, CMYK, greyscale, 16-bit and animated files taken as the page's <img>
// takes them); the pixels are then read back a strip of rows at a time.
import type { PictureRows, SourcePixels } from '../frame/framePixels';
import { decodePlainJpeg, openUnturnedJpeg, plainJpegSize, WASM_JPEG_MAX_PIXELS, type JpegWarning } from './jpegDecode';
import { pictureDamage } from './jpegDamage';
import { decodePlainPng, openPlainPng, plainPngSize } from './pngDecode';
import { declaredPictureSize } from './pictureSize';

/** Pixels per strip read back from the decoded picture. */
const STRIP_PIXELS = 1 << 22;
/** The web view's largest canvas: beyond it drawing silently does nothing. */
const CANVAS_PIXEL_LIMIT = 268_435_456;

/** A picture whose pixels do not fit in memory. */
export class PictureTooLarge extends Error {}

/** The error for a picture whose pixels do not fit in memory, naming its size. */
export function outOfMemory(what: string, width: number, height: number, bytesPerPixel: number): Error {
  const megabytes = Math.ceil((width * height * bytesPerPixel) / (1024 * 1024));
  return new PictureTooLarge(`Not enough memory for the ${what} of ${width} × ${height} pixels (${megabytes} MB)`);
}

/** Bytes of a file's head read to learn its size and how it is decoded. */
const HEAD_BYTES = 1 << 20;
const MIB = 1024 * 1024;
/**
 * Memory left free beside a picture's own copies when judging whether its decoding fits: the
 * frame's bands and the encoders' buffers, the decoders' own memory, and the engine's.
 */
export const MEMORY_HEADROOM = 384 * MIB;
/**
 * Whole decoded copies of a picture that each decoding holds at its peak. Decoded row by row into
 * one buffer: that buffer (two with an EXIF turn, which goes into a second one). The web view's
 * decoding: its bitmap, its canvas, the buffer and the read-back strips, with the engine's own
 * overhead (the web process's peak measured at 4.3 times the decoded picture).
 */
export const COPIES_DECODED_BY_ROWS = 1;
export const COPIES_TURNED = 2;
export const COPIES_DECODED_BY_WEB_VIEW = 4.5;

/**
 * Throws the out-of-memory error naming the picture's size when `copies` decoded copies of a
 * `width × height` picture and the headroom exceed `available` bytes (the machine's free memory as
 * the shell reports it; nothing is refused when it is not known).
 */
export function refuseBeyondMemory(width: number, height: number, copies: number, available: number | null | undefined): void {
  if (available === null || available === undefined) return;
  if (width * height * 4 * copies + MEMORY_HEADROOM > available) throw outOfMemory('picture', width, height, 4);
}

/** The start of `file`, enough for the chunks or segments before its image data. */
export async function fileHead(file: Blob): Promise<Uint8Array> {
  return new Uint8Array(await file.slice(0, Math.min(file.size, HEAD_BYTES)).arrayBuffer());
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
  /** Which decoder gave the pixels: the page's own build of the JPEG or PNG library, or the web view. */
  decodedBy?: 'jpeg' | 'png' | 'web view';
}

/** A picture being decoded top to bottom; `finish` ends it with what its decoder warned about. */
export interface PictureRowSource extends PictureRows {
  finish(): JpegWarning | null;
  /** Every pixel is opaque, known before any row is decoded. */
  readonly opaque: boolean;
  /** Which decoder gives the rows: the page's own build of the JPEG or PNG library. */
  decodedBy: 'jpeg' | 'png';
}

/**
 * Opens `file` for decoding row by row when a decoder here gives its rows as shown, top to bottom;
 * null when it must be decoded whole (decodePicture), which also gives the errors of a file that
 * is damaged or no picture. The rows are exactly those decodePicture gives.
 */
export async function openPictureRows(file: Blob): Promise<PictureRowSource | null> {
  if (await pictureDamage(file)) return null;
  const jpeg = await openUnturnedJpeg(file);
  // The JPEG decoder gives every pixel alpha 255.
  if (jpeg) return Object.assign(jpeg, { decodedBy: 'jpeg' as const, opaque: true });
  const png = await openPlainPng(file, await fileHead(file), true);
  return png && Object.assign(png, { decodedBy: 'png' as const });
}

/** The copies of the decoded picture that decoding the file whose head is `head` holds at once. */
function decodedCopies(head: Uint8Array): number {
  if (plainPngSize(head)) return COPIES_DECODED_BY_ROWS;
  const jpeg = plainJpegSize(head);
  if (jpeg && jpeg.width * jpeg.height <= WASM_JPEG_MAX_PIXELS) return jpeg.orientation === 1 ? COPIES_DECODED_BY_ROWS : COPIES_TURNED;
  return COPIES_DECODED_BY_WEB_VIEW;
}

/**
 * Decodes `file` into straight-alpha RGBA rows (UndecodablePicture when it is no picture it reads).
 * A PNG or JPEG file whose decoding would not fit in `memoryAvailable` bytes is refused with the
 * out-of-memory error before any of it is decoded.
 */
export async function decodePicture(file: Blob, memoryAvailable?: number | null): Promise<DecodedPicture> {
  const head = await fileHead(file);
  const declared = declaredPictureSize(head);
  if (declared) refuseBeyondMemory(declared.width, declared.height, decodedCopies(head), memoryAvailable);
  const damage = await pictureDamage(file);
  if (damage) throw new DamagedPicture(damage);
  const jpeg = await decodePlainJpeg(file, allocatePixels);
  if (jpeg) return { ...jpeg, decodedBy: 'jpeg' };
  const png = await decodePlainPng(file, head, allocatePixels);
  if (png) return { ...png, decodedBy: 'png' };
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
      return { width, height, data, decodedBy: 'web view' };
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
    return { width, height, data, decodedBy: 'web view' };
  } finally {
    bitmap.close();
  }
}
