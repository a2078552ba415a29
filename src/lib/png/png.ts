// PNG files made band by band. A framed picture is cut into horizontal bands that are filtered and
// compressed independently, possibly on several threads at once, yet the bands join into ONE zlib
// stream: every band but the last ends its deflate data on a byte boundary with no final block
// (as a sync flush does), so the next band's blocks simply follow. Each band becomes one IDAT
// chunk (png/bandEncoder makes them); the stream's checksum, combined from the bands' own, travels
// in a last small IDAT chunk.

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const ADLER_BASE = 65521;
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

/** A whole PNG file from its bands, given in order from the top. */
export function assemblePng(width: number, height: number, channels: Channels, bands: readonly EncodedBand[]): Uint8Array {
  let adler = 1;
  for (const band of bands) adler = adler32Combine(adler, band.adler, band.length);
  return concatBytes([pngHead(width, height, channels), ...bands.map((band) => band.chunk), pngTail(adler)]);
}
