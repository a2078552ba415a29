import { crc32 as zlibCrc32, deflateSync, inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { adler32, adler32Combine, assemblePng, crc32, encodeBand, type Channels } from './png';

interface Chunk {
  type: string;
  data: Uint8Array;
  crcOk: boolean;
}

function readChunks(png: Uint8Array): Chunk[] {
  expect(Array.from(png.subarray(0, 8))).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  const chunks: Chunk[] = [];
  for (let at = 8; at < png.length; ) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...png.subarray(at + 4, at + 8));
    const data = png.subarray(at + 8, at + 8 + length);
    const crcOk = view.getUint32(at + 8 + length) === zlibCrc32(png.subarray(at + 4, at + 8 + length));
    chunks.push({ type, data, crcOk });
    at += 12 + length;
  }
  return chunks;
}

/** Undoes the filters of every scanline: the plain pixel rows. */
function unfilter(scanlines: Uint8Array, width: number, height: number, channels: number): Uint8Array {
  const stride = width * channels;
  const out = new Uint8Array(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = scanlines[y * (stride + 1)];
    expect(filter).toBe(2);
    for (let i = 0; i < stride; i++) {
      const up = y > 0 ? out[(y - 1) * stride + i] : 0;
      out[y * stride + i] = (scanlines[y * (stride + 1) + 1 + i] + up) & 0xff;
    }
  }
  return out;
}

/** Pixels that do not compress to nothing: a gradient with a little pseudo-random noise. */
function picture(width: number, height: number, alpha: (x: number, y: number) => number): Uint8ClampedArray {
  const data = new Uint8ClampedArray(width * height * 4);
  let seed = 12345;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      const i = (y * width + x) * 4;
      data[i] = x * 7 + (seed & 7);
      data[i + 1] = y * 5;
      data[i + 2] = (x + y) * 3 + ((seed >>> 8) & 3);
      data[i + 3] = alpha(x, y);
    }
  }
  return data;
}

function encodeInBands(data: Uint8ClampedArray, width: number, height: number, channels: Channels, bandRows: number[]) {
  const bands = [];
  let y = 0;
  for (const [index, rows] of bandRows.entries()) {
    const above = y > 0 ? data.subarray((y - 1) * width * 4, y * width * 4) : null;
    const band = data.subarray(y * width * 4, (y + rows) * width * 4);
    bands.push(encodeBand(band, above, width, channels, { first: index === 0, last: index === bandRows.length - 1 }));
    y += rows;
  }
  expect(y).toBe(height);
  return assemblePng(width, height, channels, bands);
}

describe('checksums', () => {
  const bytes = Uint8Array.from({ length: 20000 }, (_, i) => (i * 31 + (i >> 7)) & 0xff);

  it('crc32 matches zlib', () => {
    expect(crc32(bytes)).toBe(zlibCrc32(bytes));
    expect(crc32(new Uint8Array())).toBe(0);
  });

  it.each([
    [0, 0],
    [0, 20000],
    [1, 19999],
    [5552, 7000],
    [12345, 12345],
    [20000, 20000],
  ])('adler32 of bytes %d..%d combined from its two parts equals the whole', (cut, end) => {
    const whole = adler32(bytes.subarray(0, end));
    const left = adler32(bytes.subarray(0, cut));
    const right = adler32(bytes.subarray(cut, end));
    expect(adler32Combine(left, right, end - cut)).toBe(whole);
  });

  it('adler32 of long runs of 255 stays exact (sums past 32 bits without the modulo)', () => {
    const ones = new Uint8Array(100000).fill(255);
    expect(adler32(ones)).toBe(zlibAdler(ones));
  });
});

/** The Adler-32 that zlib itself writes at the end of a stream of `bytes`. */
function zlibAdler(bytes: Uint8Array): number {
  const stream = deflateSync(bytes, { level: 1 });
  return new DataView(stream.buffer, stream.byteOffset + stream.length - 4).getUint32(0);
}

describe('band-by-band PNG', () => {
  // width, height, channels, band heights, alpha
  const cases: [string, number, number, Channels, number[], (x: number, y: number) => number][] = [
    ['one band, RGBA', 40, 30, 4, [30], (x, y) => (x + y) % 5 ? 255 : 100],
    ['three uneven bands, RGBA', 40, 30, 4, [1, 17, 12], (x) => x * 6],
    ['many bands, RGB', 123, 64, 3, [8, 8, 8, 8, 8, 8, 8, 8], () => 255],
    ['one row per band, RGB', 9, 5, 3, [1, 1, 1, 1, 1], () => 255],
  ];

  it.each(cases)('%s: one valid zlib stream holding every pixel', (_, width, height, channels, bandRows, alpha) => {
    const data = picture(width, height, alpha);
    const png = encodeInBands(data, width, height, channels, bandRows);
    const chunks = readChunks(png);
    expect(chunks.every((c) => c.crcOk)).toBe(true);
    expect(chunks.map((c) => c.type)).toEqual(['IHDR', 'sRGB', 'sBIT', ...bandRows.map(() => 'IDAT'), 'IDAT', 'IEND']);
    const ihdr = new DataView(chunks[0].data.buffer, chunks[0].data.byteOffset);
    expect([ihdr.getUint32(0), ihdr.getUint32(4), chunks[0].data[8], chunks[0].data[9]]).toEqual([
      width,
      height,
      8,
      channels === 4 ? 6 : 2,
    ]);
    expect(Array.from(chunks[1].data)).toEqual([0]);
    // inflateSync checks the stream's end and its Adler-32.
    const idat = Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.data));
    const pixels = unfilter(inflateSync(idat), width, height, channels);
    const expected = channels === 4 ? data : data.filter((_, i) => i % 4 !== 3);
    expect(Buffer.from(pixels).equals(Buffer.from(expected))).toBe(true);
  });

  it('a band that is not the last leaves the stream open', () => {
    const data = picture(16, 4, () => 255);
    const band = encodeBand(data, null, 16, 4, { first: true, last: false });
    const stream = band.chunk.subarray(8, band.chunk.length - 4);
    // A sync flush ends on the empty stored block 00 00 ff ff.
    expect(Array.from(stream.subarray(-4))).toEqual([0, 0, 0xff, 0xff]);
    expect(() => inflateSync(stream)).toThrow(/unexpected end/);
  });
});
