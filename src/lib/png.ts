// PNG files made band by band. A framed picture is cut into horizontal bands that are filtered and
// compressed independently, possibly on several threads at once, yet the bands join into ONE zlib
// stream: every band but the last ends its deflate data with a sync flush (non-final blocks, ending
// on a byte boundary), so the next band's blocks simply follow. Each band becomes one IDAT chunk;
// the stream's checksum, combined from the bands' own, travels in a last small IDAT chunk.
import { Deflate, Z_SYNC_FLUSH } from 'pako';

/** zlib level 1 with the Up filter: measured in this web view about six times faster than its own
 * encoder (libpng at level 6 trying all five filters), for files of about the same size. */
export const PNG_DEFLATE_LEVEL = 1;
export const PNG_FILTER_UP = 2;

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
/** Deflate, 32 KiB window, "fastest" level hint; 0x7801 is a multiple of 31 as zlib requires. */
const ZLIB_HEADER = [0x78, 0x01];
const ADLER_BASE = 65521;
/** Largest run of bytes whose Adler sums cannot overflow 32 bits before the modulo. */
const ADLER_NMAX = 5552;
const COLOR_TYPE_RGB = 2;
const COLOR_TYPE_RGBA = 6;
/** Rendering intent of the sRGB chunk: perceptual, as the web view's own encoder writes it. */
const SRGB_PERCEPTUAL = 0;

export type Channels = 3 | 4;

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

/** CRC-32 as PNG chunks use it; `crc` continues an earlier run. */
export function crc32(bytes: Uint8Array, crc = 0): number {
  let c = ~crc;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

/** Adler-32 as zlib streams end with it. */
export function adler32(bytes: Uint8Array, adler = 1): number {
  let a = adler & 0xffff;
  let b = adler >>> 16;
  for (let start = 0; start < bytes.length; start += ADLER_NMAX) {
    const end = Math.min(start + ADLER_NMAX, bytes.length);
    for (let i = start; i < end; i++) {
      a += bytes[i];
      b += a;
    }
    a %= ADLER_BASE;
    b %= ADLER_BASE;
  }
  return ((b << 16) | a) >>> 0;
}

/** The Adler-32 of two runs of bytes joined, from the Adler-32 of each and the second's length. */
export function adler32Combine(first: number, second: number, secondLength: number): number {
  const rem = secondLength % ADLER_BASE;
  let a = first & 0xffff;
  let b = (rem * a) % ADLER_BASE;
  a += (second & 0xffff) + ADLER_BASE - 1;
  b += (first >>> 16) + (second >>> 16) + ADLER_BASE - rem;
  if (a >= ADLER_BASE) a -= ADLER_BASE;
  if (a >= ADLER_BASE) a -= ADLER_BASE;
  if (b >= 2 * ADLER_BASE) b -= 2 * ADLER_BASE;
  if (b >= ADLER_BASE) b -= ADLER_BASE;
  return ((b << 16) | a) >>> 0;
}

function writeUint32(target: Uint8Array, at: number, value: number): void {
  target[at] = value >>> 24;
  target[at + 1] = (value >>> 16) & 0xff;
  target[at + 2] = (value >>> 8) & 0xff;
  target[at + 3] = value & 0xff;
}

/** A whole chunk: length, type, data (given in one or more parts, joined once) and CRC. */
export function pngChunk(type: string, ...parts: readonly (Uint8Array | ArrayLike<number>)[]): Uint8Array {
  let length = 0;
  for (const part of parts) length += part.length;
  const chunk = new Uint8Array(12 + length);
  writeUint32(chunk, 0, length);
  for (let i = 0; i < 4; i++) chunk[4 + i] = type.charCodeAt(i);
  let at = 8;
  for (const part of parts) {
    chunk.set(part, at);
    at += part.length;
  }
  writeUint32(chunk, 8 + length, crc32(chunk.subarray(4, 8 + length)));
  return chunk;
}

/** Signature, IHDR (8 bits per channel, RGB or RGBA, not interlaced) and the sRGB and sBIT
 * chunks the web view's encoder writes. */
export function pngHead(width: number, height: number, channels: Channels): Uint8Array {
  const ihdr = new Uint8Array(13);
  writeUint32(ihdr, 0, width);
  writeUint32(ihdr, 4, height);
  ihdr[8] = 8;
  ihdr[9] = channels === 4 ? COLOR_TYPE_RGBA : COLOR_TYPE_RGB;
  return concatBytes([
    Uint8Array.from(SIGNATURE),
    pngChunk('IHDR', ihdr),
    pngChunk('sRGB', [SRGB_PERCEPTUAL]),
    pngChunk('sBIT', new Array(channels).fill(8)),
  ]);
}

/** The zlib stream's checksum in an IDAT chunk of its own, then IEND. */
export function pngTail(adler: number): Uint8Array {
  const checksum = new Uint8Array(4);
  writeUint32(checksum, 0, adler);
  return concatBytes([pngChunk('IDAT', checksum), pngChunk('IEND')]);
}

export function concatBytes(parts: readonly Uint8Array[]): Uint8Array {
  let length = 0;
  for (const part of parts) length += part.length;
  const out = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/**
 * Filters straight-alpha RGBA rows into PNG scanlines (Up filter), keeping 3 or 4 channels.
 * `above` is the row just above the first one (null at the top of the picture).
 */
export function filterRows(
  rgba: Uint8Array | Uint8ClampedArray,
  above: Uint8Array | Uint8ClampedArray | null,
  width: number,
  channels: Channels,
): Uint8Array {
  const rows = rgba.length / (width * 4);
  const stride = width * channels;
  const out = new Uint8Array(rows * (stride + 1));
  for (let y = 0; y < rows; y++) {
    const line = y * (stride + 1);
    out[line] = PNG_FILTER_UP;
    const row = y * width * 4;
    const prior = y > 0 ? rgba : above;
    const priorRow = y > 0 ? row - width * 4 : 0;
    let o = line + 1;
    if (channels === 4) {
      if (prior) for (let i = 0; i < width * 4; i++) out[o + i] = rgba[row + i] - prior[priorRow + i];
      else out.set(rgba.subarray(row, row + width * 4), o);
    } else {
      for (let i = 0; i < width * 4; i += 4) {
        const s = row + i;
        const p = priorRow + i;
        if (prior) {
          out[o] = rgba[s] - prior[p];
          out[o + 1] = rgba[s + 1] - prior[p + 1];
          out[o + 2] = rgba[s + 2] - prior[p + 2];
        } else {
          out[o] = rgba[s];
          out[o + 1] = rgba[s + 1];
          out[o + 2] = rgba[s + 2];
        }
        o += 3;
      }
    }
  }
  return out;
}

export interface EncodedBand {
  /** One complete IDAT chunk holding this band's part of the zlib stream. */
  chunk: Uint8Array;
  /** Adler-32 of the band's scanlines, and their length, to combine into the stream's checksum. */
  adler: number;
  length: number;
}

export interface BandPlace {
  /** First band: the zlib header goes before its data. */
  first: boolean;
  /** Last band: its deflate data ends the stream (final block). */
  last: boolean;
}

/** Deflates scanlines as one band of the stream. */
export function deflateBand(scanlines: Uint8Array, place: BandPlace, level = PNG_DEFLATE_LEVEL): EncodedBand {
  const parts: Uint8Array[] = [];
  if (place.first) parts.push(Uint8Array.from(ZLIB_HEADER));
  // Large output chunks: fewer pieces to join for a band of several megabytes.
  const deflate = new Deflate({ level: level as 1, raw: true, chunkSize: 1 << 18 });
  deflate.onData = (chunk) => parts.push(chunk);
  deflate.onEnd = () => {};
  deflate.push(scanlines, place.last ? true : Z_SYNC_FLUSH);
  if (deflate.err) throw new Error(`PNG compression failed: ${deflate.msg || deflate.err}`);
  return { chunk: pngChunk('IDAT', ...parts), adler: adler32(scanlines), length: scanlines.length };
}

/** Filters and deflates one band of straight-alpha RGBA rows. */
export function encodeBand(
  rgba: Uint8Array | Uint8ClampedArray,
  above: Uint8Array | Uint8ClampedArray | null,
  width: number,
  channels: Channels,
  place: BandPlace,
): EncodedBand {
  return deflateBand(filterRows(rgba, above, width, channels), place);
}

/** A whole PNG file from its bands, given in order from the top. */
export function assemblePng(width: number, height: number, channels: Channels, bands: readonly EncodedBand[]): Uint8Array {
  let adler = 1;
  for (const band of bands) adler = adler32Combine(adler, band.adler, band.length);
  return concatBytes([pngHead(width, height, channels), ...bands.map((band) => band.chunk), pngTail(adler)]);
}
