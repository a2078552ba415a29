// Decoding PNG files with the page's own build of the web view's PNG library
// (picture/pngDecoder.ts): the same library, version and transforms as the web view's decoder, so
// for a file the web view shows without converting its colours the rows are the very same, and they
// go straight into the caller's buffer instead of through a bitmap, a canvas and a read-back copy.
// Colour-managed files (profiles, colour-space chunks), animated and interlaced ones and anything
// the library refuses are left to the web view's own path.
//
// The web view keeps decoded pictures with premultiplied alpha, so a translucent pixel read back from
// its canvas has been multiplied by its alpha and divided again, which rounds. Those rounded values
// are what the page has always framed; the rows of a translucent picture are put through the same
// round trip, taken once per worker from the web view itself, so the pixels stay the same.
import { concatBytes, crc32, pngChunk } from '../png/png';
import { readWholePicture, type PictureRows, type PixelAllocator } from './pictureRows';
import { openPng, preparePngDecoder } from './pngDecoder';

export { preparePngDecoder };

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
/**
 * Chunks after which the web view's pixels are not the library's plain rows: colour profiles and
 * colour-space descriptions (converted or tone-mapped), gamma (kept to its own road for the same
 * reason), animation (a first frame that may not be the default picture) and EXIF data (which may
 * turn it).
 */
const CONVERTED_CHUNKS = new Set(['iCCP', 'sRGB', 'cHRM', 'gAMA', 'cICP', 'mDCv', 'cLLi', 'acTL', 'eXIf']);

/** A PNG file's declared size, read from its IHDR chunk; null when it is no PNG file. */
export function pngSize(head: Uint8Array): { width: number; height: number } | null {
  if (head.length < 24 || SIGNATURE.some((byte, i) => head[i] !== byte)) return null;
  if (String.fromCharCode(...head.subarray(12, 16)) !== 'IHDR') return null;
  const view = new DataView(head.buffer, head.byteOffset, head.byteLength);
  return { width: view.getUint32(16), height: view.getUint32(20) };
}

/**
 * The size of a PNG file whose pixels the web view shows as the library decodes them: not
 * interlaced, and none of the chunks before its image data is one of CONVERTED_CHUNKS. Null for
 * anything else, or when `head` ends before the image data.
 */
export function plainPngSize(head: Uint8Array): { width: number; height: number } | null {
  const size = pngSize(head);
  if (!size || head.length < 33 || head[28] !== 0) return null; // interlace method
  const view = new DataView(head.buffer, head.byteOffset, head.byteLength);
  let at = 8;
  while (at + 8 <= head.length) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...head.subarray(at + 4, at + 8));
    if (type === 'IDAT') return size;
    if (CONVERTED_CHUNKS.has(type)) return null;
    at += 12 + length;
  }
  return null;
}

/**
 * Every chunk of the PNG file `bytes` is whole and its CRC right, up to IEND. Rows decoded as they
 * are needed cannot go back on the ones already used when the file turns out damaged, so only such
 * a file is decoded that way (a damaged stream inside intact chunks is left to chance: only a file
 * made so on purpose has one).
 */
export function pngChunksIntact(bytes: Uint8Array): boolean {
  if (!pngSize(bytes)) return false;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 8;
  while (at + 12 <= bytes.length) {
    const length = view.getUint32(at);
    const end = at + 12 + length;
    if (length > 0x7fffffff || end > bytes.length) return false;
    if (crc32(bytes.subarray(at + 4, end - 4)) !== view.getUint32(end - 4)) return false;
    if (view.getUint32(at + 4) === 0x49454e44) return true; // IEND
    at = end;
  }
  return false;
}

/** A 256 × 256 RGBA PNG whose pixel (x, y) is grey level x at alpha y. */
async function everyLevelAtEveryAlpha(): Promise<Uint8Array> {
  const raw = new Uint8Array(256 * (1 + 256 * 4));
  for (let y = 0; y < 256; y++) {
    const row = y * (1 + 256 * 4); // filter byte 0, then the pixels
    for (let x = 0; x < 256; x++) raw.fill(x, row + 1 + x * 4, row + 4 + x * 4).fill(y, row + 4 + x * 4, row + 5 + x * 4);
  }
  const stream = new Blob([raw]).stream().pipeThrough(new CompressionStream('deflate'));
  const zlib = new Uint8Array(await new Response(stream).arrayBuffer());
  const ihdr = [0, 0, 1, 0, 0, 0, 1, 0, 8, 6, 0, 0, 0]; // 256 × 256, 8 bits, RGBA
  return concatBytes([Uint8Array.from(SIGNATURE), pngChunk('IHDR', ihdr), pngChunk('IDAT', zlib), pngChunk('IEND')]);
}

let roundTrip: Promise<Uint8Array> | null = null;

/**
 * What the web view's decoding and read-back make of each straight level at each alpha: entry
 * alpha × 256 + level. Read from the web view itself, through the same bitmap and canvas calls as
 * its decoding road (decodePicture.ts).
 */
export function webViewAlphaRoundTrip(): Promise<Uint8Array> {
  roundTrip ??= (async () => {
    const bitmap = await createImageBitmap(new Blob([(await everyLevelAtEveryAlpha()) as Uint8Array<ArrayBuffer>], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(256, 256);
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx) throw new Error('Could not get 2d context');
    ctx.drawImage(bitmap, 0, 0);
    bitmap.close();
    const pixels = ctx.getImageData(0, 0, 256, 256).data;
    const table = new Uint8Array(256 * 256);
    for (let i = 0; i < table.length; i++) {
      const [r, g, b, a] = pixels.subarray(i * 4, i * 4 + 4);
      // One rule for every channel, alpha kept: anything else is a road this decoder cannot follow.
      if (g !== r || b !== r || a !== i >> 8) throw new Error('The web view rounds translucent channels unevenly');
      table[i] = r;
    }
    return table;
  })().catch((error: unknown) => {
    roundTrip = null;
    throw error;
  });
  return roundTrip;
}

/** Puts the translucent pixels of straight RGBA `rows` through the web view's round trip. */
export function applyRoundTrip(rows: Uint8Array | Uint8ClampedArray, table: Uint8Array): void {
  for (let i = 3; i < rows.length; i += 4) {
    const alpha = rows[i];
    if (alpha === 255) continue;
    const base = alpha << 8;
    rows[i - 3] = table[base | rows[i - 3]];
    rows[i - 2] = table[base | rows[i - 2]];
    rows[i - 1] = table[base | rows[i - 1]];
  }
}

/**
 * The rows of a plain PNG file (see plainPngSize) as the web view shows them, or null when the file
 * is not one or the decoder cannot take it: the caller then goes the web view's way, which also
 * gives the errors the user sees. With `intactOnly`, also null for a file whose chunks are not all
 * whole and right (pngChunksIntact).
 */
export async function openPlainPng(
  file: Blob,
  head: Uint8Array,
  intactOnly = false,
): Promise<(PictureRows<null> & { opaque: boolean }) | null> {
  if (!plainPngSize(head)) return null;
  const bytes = head.length === file.size ? head : new Uint8Array(await file.arrayBuffer());
  if (intactOnly && !pngChunksIntact(bytes)) return null;
  let rows;
  let table: Uint8Array | null = null;
  try {
    rows = await openPng(bytes);
    if (rows?.hasAlpha) table = await webViewAlphaRoundTrip();
  } catch {
    rows?.finish();
    return null;
  }
  if (!rows) return null;
  const png = rows;
  return {
    width: png.width,
    height: png.height,
    // Without an alpha channel or a transparency chunk, every pixel is given alpha 255.
    opaque: !png.hasAlpha,
    get row() {
      return png.row;
    },
    read(into, count) {
      const got = png.read(into, count);
      if (table) applyRoundTrip(into.subarray(0, got * png.width * 4), table);
      return got;
    },
    finish() {
      png.finish();
      return null;
    },
  };
}

/**
 * The straight-alpha RGBA pixels of a plain PNG file as the web view shows them, in one buffer from
 * `allocatePixels` (whose errors are passed on), or null when the web view's own decoding must do:
 * the file is not plain, or the library gave up on it part way.
 */
export async function decodePlainPng(
  file: Blob,
  head: Uint8Array,
  allocatePixels: PixelAllocator,
): Promise<{ width: number; height: number; data: Uint8ClampedArray } | null> {
  const rows = await openPlainPng(file, head);
  if (!rows) return null;
  const whole = readWholePicture(rows, allocatePixels);
  return whole && { width: rows.width, height: rows.height, data: whole.data };
}
