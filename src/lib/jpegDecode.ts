// Decoding plain JPEG files with libjpeg's decoder compiled to WebAssembly (the @jsquash/jpeg
// package). The web view decodes JPEG files with the same decoder at the same default settings,
// so for a file it shows exactly as stored the pixels are the very same, and here they come about
// three times sooner: a 13-megapixel photograph in about 0.3 s against about 0.9 s through an
// ImageBitmap and a canvas. Everything else (colour profiles, which the web view converts to sRGB;
// CMYK; EXIF orientation; other formats) is left to the web view's own path.
import decode, { init } from '@jsquash/jpeg/decode.js';
import decoderUrl from '@jsquash/jpeg/codec/dec/mozjpeg_dec.wasm?url';
import { exifOrientation } from './jpegOrientation';
import type { SourcePixels } from './framePixels';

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
const ICC_PROFILE = 'ICC_PROFILE\0';
const ADOBE = 'Adobe';

function startsWith(bytes: Uint8Array, text: string): boolean {
  if (bytes.length < text.length) return false;
  for (let i = 0; i < text.length; i++) if (bytes[i] !== text.charCodeAt(i)) return false;
  return true;
}

function isStartOfFrame(marker: number): boolean {
  return marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
}

/**
 * The size of a JPEG file that the web view shows exactly as its decoder stores it, read from the
 * segments before its image data: 8-bit Huffman-coded baseline, extended or progressive, greyscale
 * or three components, one frame, no ICC profile, no Adobe segment (CMYK and its transforms), and
 * an EXIF orientation of 1 or none. Null for anything else, or when the head is not all there.
 */
export function plainJpegSize(head: Uint8Array): { width: number; height: number } | null {
  if (head[0] !== 0xff || head[1] !== SOI) return null;
  let size: { width: number; height: number } | null = null;
  let offset = 2;
  while (offset + 4 <= head.length) {
    if (head[offset] !== 0xff) return null;
    const marker = head[offset + 1];
    if (marker === 0xff) {
      offset += 1; // fill byte before a marker
      continue;
    }
    if (marker === SOS) return size;
    if (marker === EOI || marker === SOI || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) return null;
    const length = (head[offset + 2] << 8) | head[offset + 3];
    if (length < 2 || offset + 2 + length > head.length) return null;
    const segment = head.subarray(offset + 4, offset + 2 + length);
    if (marker === APP1) {
      const orientation = exifOrientation(segment);
      if (orientation !== null && orientation !== 1) return null;
    } else if ((marker === APP2 && startsWith(segment, ICC_PROFILE)) || (marker === APP14 && startsWith(segment, ADOBE))) {
      return null;
    } else if (isStartOfFrame(marker)) {
      if (size || (marker !== BASELINE && marker !== EXTENDED && marker !== PROGRESSIVE) || segment.length < 6) return null;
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

let compiled: Promise<WebAssembly.Module> | null = null;

/**
 * A fresh instance of the decoder, compiled once per worker (a failed load is tried again next
 * time). Each picture gets its own instance: a WebAssembly memory only ever grows, so the one that
 * held a picture is let go with it instead of staying with the worker.
 */
async function freshDecoder(): Promise<void> {
  await init(await compiledDecoder());
}

function compiledDecoder(): Promise<WebAssembly.Module> {
  compiled ??= (async () => {
    const response = await fetch(decoderUrl);
    if (!response.ok) throw new Error(`The JPEG decoder could not be loaded (${response.status})`);
    return WebAssembly.compile(await response.arrayBuffer());
  })().catch((error: unknown) => {
    compiled = null;
    throw error;
  });
  return compiled;
}

/** Loads and compiles the decoder ahead of the first picture; a failure is met again then. */
export function prepareJpegDecoder(): void {
  compiledDecoder().catch(() => {});
}

/**
 * The straight-alpha RGBA pixels of a plain JPEG file (see plainJpegSize), or null when the file is
 * not one or the decoder cannot take it: the caller then decodes it the web view's way, which also
 * gives the errors the user sees.
 */
export async function decodePlainJpeg(file: Blob): Promise<SourcePixels | null> {
  const head = new Uint8Array(await file.slice(0, Math.min(file.size, HEAD_BYTES)).arrayBuffer());
  const size = plainJpegSize(head);
  if (!size || size.width * size.height > WASM_JPEG_MAX_PIXELS) return null;
  try {
    await freshDecoder();
    const bytes = head.length === file.size ? head.buffer : await file.arrayBuffer();
    const image = await decode(bytes);
    if (image.width !== size.width || image.height !== size.height) return null;
    return { width: image.width, height: image.height, data: image.data };
  } catch {
    return null;
  }
}
