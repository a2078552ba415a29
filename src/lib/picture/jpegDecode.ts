// Decoding plain JPEG files with the page's own build of the web view's JPEG library
// (picture/jpegDecoder.ts): the same library, version and options as the web view's decoder, so for
// a file the web view shows without converting its colours the pixels are the very same, and here
// they come several times sooner than through an ImageBitmap and a canvas. Colour profiles (which
// the web view converts to sRGB), CMYK and other formats are left to the web view's own path.
import { exifOrientation } from './jpegOrientation';
import type { SourcePixels } from '../frame/framePixels';
import { openJpeg, type JpegRows, type JpegWarning } from './jpegDecoder';
import { orientPixels } from './orientPixels';
import { readWholePicture, type PixelAllocator } from './pictureRows';

export { type JpegRows, type JpegWarning };

/** Larger pictures go the web view's way, which reads them back in strips. */
export const WASM_JPEG_MAX_PIXELS = 64_000_000;
/** The segments before the image data are looked for within this many bytes of the start. */
const HEAD_BYTES = 1 << 20;

const SOI = 0xd8;
const EOI = 0xd9;
const SOS = 0xda;
const APP1 = 0xe1;
const APP2 = 0xe2;
const APP14 = 0xee;
/** Start-of-frame markers: 0xc0–0xcf but DHT (c4), JPG (c8) and DAC (cc). */
const BASELINE = 0xc0;
const EXTENDED = 0xc1;
const PROGRESSIVE = 0xc2;
const ARITHMETIC = 0xc9;
const ARITHMETIC_PROGRESSIVE = 0xca;
/** The codings the library decodes: Huffman or arithmetic, sequential or progressive, 8-bit. */
const DECODED_FRAMES = [BASELINE, EXTENDED, PROGRESSIVE, ARITHMETIC, ARITHMETIC_PROGRESSIVE];
const ICC_PROFILE = 'ICC_PROFILE\0';
const ADOBE = 'Adobe';

function startsWith(bytes: Uint8Array, text: string): boolean {
  if (bytes.length < text.length) return false;
  for (let i = 0; i < text.length; i++) if (bytes[i] !== text.charCodeAt(i)) return false;
  return true;
}

/** Whether the segment with `marker` and contents `segment` holds (a part of) an ICC colour profile. */
export function isIccProfile(marker: number, segment: Uint8Array): boolean {
  return marker === APP2 && startsWith(segment, ICC_PROFILE);
}

function isStartOfFrame(marker: number): boolean {
  return marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
}

/** A plain JPEG file's stored size and the EXIF orientation the web view shows it in. */
export interface PlainJpeg {
  width: number;
  height: number;
  orientation: number;
}

/**
 * The size of a JPEG file whose pixels the web view shows as its decoder gives them (turned as its
 * EXIF orientation says), read from the segments before its image data: 8-bit, Huffman or
 * arithmetic coded, sequential or progressive, greyscale or three components, one frame, no ICC
 * profile, no Adobe segment (CMYK and its transforms). The orientation is that of the first EXIF
 * segment that carries one, 1 without. Null for anything else, or when the head is not all there.
 */
export function plainJpegSize(head: Uint8Array): PlainJpeg | null {
  if (head[0] !== 0xff || head[1] !== SOI) return null;
  let size: { width: number; height: number } | null = null;
  let orientation: number | null = null;
  let offset = 2;
  while (offset + 4 <= head.length) {
    if (head[offset] !== 0xff) return null;
    const marker = head[offset + 1];
    if (marker === 0xff) {
      offset += 1; // fill byte before a marker
      continue;
    }
    if (marker === SOS) return size && { ...size, orientation: orientation ?? 1 };
    if (marker === EOI || marker === SOI || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) return null;
    const length = (head[offset + 2] << 8) | head[offset + 3];
    if (length < 2 || offset + 2 + length > head.length) return null;
    const segment = head.subarray(offset + 4, offset + 2 + length);
    if (marker === APP1) {
      orientation ??= exifOrientation(segment);
    } else if (isIccProfile(marker, segment) || (marker === APP14 && startsWith(segment, ADOBE))) {
      return null;
    } else if (isStartOfFrame(marker)) {
      if (size || !DECODED_FRAMES.includes(marker) || segment.length < 6) return null;
      const precision = segment[0];
      const height = (segment[1] << 8) | segment[2];
      const width = (segment[3] << 8) | segment[4];
      const components = segment[5];
      if (precision !== 8 || (components !== 1 && components !== 3) || width < 1 || height < 1) return null;
      size = { width, height };
    }
    offset += 2 + length;
  }
  return null;
}

/**
 * A plain JPEG file (see plainJpegSize) stored the way the web view shows it (no EXIF turn), opened
 * for decoding row by row; null when the file is not one or the decoder cannot start it, and the
 * caller then decodes it whole (decodePlainJpeg, or the web view's way). The rows are exactly those
 * decodePlainJpeg gives; `finish` ends the picture with the library's warning, if any.
 */
export async function openUnturnedJpeg(file: Blob): Promise<JpegRows | null> {
  const head = new Uint8Array(await file.slice(0, Math.min(file.size, HEAD_BYTES)).arrayBuffer());
  const plain = plainJpegSize(head);
  if (!plain || plain.orientation !== 1 || plain.width * plain.height > WASM_JPEG_MAX_PIXELS) return null;
  const bytes = head.length === file.size ? head : new Uint8Array(await file.arrayBuffer());
  let rows;
  try {
    rows = await openJpeg(bytes);
  } catch {
    return null;
  }
  if (rows && (rows.width !== plain.width || rows.height !== plain.height)) {
    rows.finish();
    return null;
  }
  return rows;
}

/** A picture decoded here: its pixels as shown, and what the library warned about, if anything. */
export interface DecodedJpeg extends SourcePixels {
  warning: JpegWarning | null;
}

/**
 * The straight-alpha RGBA pixels of a plain JPEG file (see plainJpegSize), turned as the web view
 * shows it, or null when the file is not one or the decoder cannot take it: the caller then decodes
 * it the web view's way, which also gives the errors the user sees. A damaged file that the library
 * can still decode (it ends early, or holds corrupt data) comes with the library's warning. The
 * pixels' buffers come from `allocatePixels`, whose errors are passed on.
 */
export async function decodePlainJpeg(file: Blob, allocatePixels: PixelAllocator): Promise<DecodedJpeg | null> {
  const head = new Uint8Array(await file.slice(0, Math.min(file.size, HEAD_BYTES)).arrayBuffer());
  const plain = plainJpegSize(head);
  if (!plain || plain.width * plain.height > WASM_JPEG_MAX_PIXELS) return null;
  const bytes = head.length === file.size ? head : new Uint8Array(await file.arrayBuffer());
  let rows;
  try {
    rows = await openJpeg(bytes);
  } catch {
    return null;
  }
  if (!rows) return null;
  if (rows.width !== plain.width || rows.height !== plain.height) {
    rows.finish();
    return null;
  }
  const whole = readWholePicture(rows, allocatePixels);
  if (!whole) return null;
  const { data, said: warning } = whole;
  if (plain.orientation === 1) return { width: rows.width, height: rows.height, data, warning };
  const shown = allocatePixels('picture', rows.width, rows.height);
  const size = orientPixels(data, rows.width, rows.height, plain.orientation, shown);
  return { ...size, data: shown, warning };
}
