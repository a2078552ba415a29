import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { crc32 as zlibCrc32, inflateRawSync, inflateSync } from 'node:zlib';
import { beforeAll, describe, expect, it } from 'vitest';
import { adler32Combine, assemblePng, type Channels } from './png';
import { BandEncoder, ENCODER_MEMORY_BUDGET } from './bandEncoder';

// Built by `make build` (wasm/deflate/build.sh) before the page's tests run.
const WASM = join(__dirname, '../../../build/wasm/deflate.wasm');

let encoder: BandEncoder;

beforeAll(async () => {
  encoder = await BandEncoder.load(readFileSync(WASM));
});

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
    bands.push(encoder.encodeBand(band, above, width, channels, { first: index === 0, last: index === bandRows.length - 1 }));
    y += rows;
  }
  expect(y).toBe(height);
  return assemblePng(width, height, channels, bands);
}


/** Bytes that no deflate can shorten. */
function noise(length: number, seed: number): Uint8Array {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i++) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    bytes[i] = seed >>> 24;
  }
  return bytes;
}

/** Parts deflated one after another, joined and ended with the Adler-32 of all their bytes. */
function zlibStream(parts: Uint8Array[]): Buffer {
  let adler = 1;
  const pieces: Uint8Array[] = parts.map((part, index) => {
    const deflated = encoder.deflatePart(part, { first: index === 0, last: index === parts.length - 1 });
    expect(deflated.length).toBe(part.length);
    adler = adler32Combine(adler, deflated.adler, deflated.length);
    return deflated.data;
  });
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(adler);
  return Buffer.concat([...pieces, tail]);
}

const ramp = (length: number) => Uint8Array.from({ length }, (_, i) => (i >> 6) & 0xff);

describe('parts of one zlib stream', () => {
  // inflateSync checks the blocks, the stream's end and its Adler-32.
  it.each<[string, Uint8Array[]]>([
    ['one empty part', [new Uint8Array()]],
    ['one byte', [Uint8Array.of(7)]],
    ['empty parts around one byte', [new Uint8Array(), Uint8Array.of(200), new Uint8Array()]],
    ['short parts below any match length', [Uint8Array.of(1, 2), Uint8Array.of(3), Uint8Array.of(4, 5, 6)]],
    ['compressible parts', [ramp(100_000), ramp(70_001), ramp(3)]],
    ['incompressible parts', [noise(65_535, 1), noise(65_537, 2), noise(10, 3)]],
    ['a part far larger than the ones before it', [ramp(10), noise(3_000_000, 4), ramp(10)]],
    ['long runs of 255 (checksum sums past 32 bits)', [new Uint8Array(100_000).fill(255), new Uint8Array(6000).fill(255)]],
  ])('%s inflate to the very bytes given', (_, parts) => {
    const inflated = inflateSync(zlibStream(parts));
    expect(inflated.equals(Buffer.concat(parts))).toBe(true);
  });

  it('an incompressible part grows by no more than its stored blocks', () => {
    const part = noise(1 << 20, 9);
    const { data } = encoder.deflatePart(part, { first: false, last: false });
    // Five bytes per stored block of at most 65535 bytes, and the byte-aligned ending.
    expect(data.length).toBeLessThanOrEqual(part.length + 5 * Math.ceil(part.length / 65535) + 6);
  });

  it('a part that is not the last leaves the stream open on a byte boundary', () => {
    const { data } = encoder.deflatePart(ramp(5000), { first: true, last: false });
    expect(Array.from(data.subarray(-4))).toEqual([0, 0, 0xff, 0xff]);
    expect(() => inflateSync(data)).toThrow(/unexpected end/);
  });
});

describe('encoder memory', () => {
  it('is kept from band to band: steady work asks for no more', () => {
    const rows = picture(1000, 64, () => 255);
    const above = rows.subarray(0, 4000);
    encoder.encodeBand(rows, above, 1000, 4, { first: false, last: false });
    const held = encoder.heldBytes();
    for (let i = 0; i < 6; i++) {
      encoder.encodeBand(rows, i % 2 ? above : null, 1000, i % 3 ? 4 : 3, { first: i === 0, last: i === 5 });
    }
    expect(encoder.heldBytes()).toBe(held);
  });

  it('is given up after a band beyond the budget, and the next band still encodes', () => {
    const width = 8192;
    const rows = Math.ceil(ENCODER_MEMORY_BUDGET / 3 / (width * 4));
    // Its memory is what counts, not its content: zeros are quick to make and to compress.
    const big = new Uint8ClampedArray(width * rows * 4);
    encoder.encodeBand(big, null, width, 4, { first: true, last: false });
    expect(encoder.heldBytes()).toBe(0);
    const small = picture(16, 4, () => 255);
    const band = encoder.encodeBand(small, null, 16, 4, { first: true, last: true });
    // The chunk holds the zlib header and the final block; the checksum comes in a chunk of its own.
    const scanlines = inflateRawSync(band.chunk.subarray(10, -4));
    expect(Buffer.from(unfilter(scanlines, 16, 4, 4)).equals(Buffer.from(small))).toBe(true);
  }, 60_000); // a band of some 70 MB: slow on a busy machine, though this is no measure of speed

  it.each<[string, () => unknown]>([
    ['rows that are not whole', () => encoder.encodeBand(new Uint8Array(10), null, 2, 4, { first: true, last: true })],
    ['a row above of the wrong width', () => encoder.encodeBand(new Uint8Array(16), new Uint8Array(4), 2, 4, { first: false, last: true })],
  ])('refuses %s', (_, call) => {
    expect(call).toThrow(/RGBA pixels|row above/);
  });
});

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
    const band = encoder.encodeBand(data, null, 16, 4, { first: true, last: false });
    const stream = band.chunk.subarray(8, band.chunk.length - 4);
    // A sync flush ends on the empty stored block 00 00 ff ff.
    expect(Array.from(stream.subarray(-4))).toEqual([0, 0, 0xff, 0xff]);
    expect(() => inflateSync(stream)).toThrow(/unexpected end/);
  });
});
