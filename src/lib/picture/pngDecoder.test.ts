// The decoder module built from the web view's libpng (build/wasm/png.wasm, made by the build),
// checked on files written here whose pixels are known: every colour type and bit depth, with the
// transforms the web view asks for (expansion to 8-bit RGBA, transparency chunks as alpha, 16 bits
// cut to their high byte).
import { readFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { crc32 } from '../png/png';
import { openPng, type PngRows } from './pngDecoder';
import { applyRoundTrip, plainPngSize, pngChunksIntact, pngSize } from './pngDecode';
import { declaredPictureSize } from './pictureSize';

const WASM = `${process.cwd()}/build/wasm/png.wasm`;

function chunk(type: string, data: Uint8Array | number[]): Buffer {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), Buffer.from(data)]);
  const head = Buffer.alloc(4);
  head.writeUInt32BE(body.length - 4);
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(body));
  return Buffer.concat([head, body, tail]);
}

interface Png {
  width: number;
  height: number;
  colour: number;
  depth: number;
  /** Sample c of pixel (x, y). */
  sample: (x: number, y: number, c: number) => number;
  extra?: Buffer[];
  interlace?: number;
}

const CHANNELS: Record<number, number> = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

function png({ width, height, colour, depth, sample, extra = [], interlace = 0 }: Png): Uint8Array {
  const channels = CHANNELS[colour];
  const rows: number[] = [];
  for (let y = 0; y < height; y++) {
    rows.push(0);
    const values: number[] = [];
    for (let x = 0; x < width; x++) for (let c = 0; c < channels; c++) values.push(sample(x, y, c));
    if (depth === 16) for (const v of values) rows.push(v >> 8, v & 255);
    else if (depth === 8) rows.push(...values);
    else {
      const perByte = 8 / depth;
      for (let i = 0; i < values.length; i += perByte) {
        let byte = 0;
        for (let j = 0; j < perByte; j++) byte = (byte << depth) | (values[i + j] ?? 0);
        rows.push(byte);
      }
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([depth, colour, 0, 0, interlace], 8);
  return new Uint8Array(
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk('IHDR', ihdr),
      ...extra,
      chunk('IDAT', deflateSync(Buffer.from(rows))),
      chunk('IEND', []),
    ]),
  );
}

function readAll(rows: PngRows, step = 5): Uint8Array {
  const out = new Uint8Array(rows.width * rows.height * 4);
  while (rows.row < rows.height) {
    const at = rows.row * rows.width * 4;
    if (rows.read(out.subarray(at), Math.min(step, rows.height - rows.row)) === 0) break;
  }
  return out;
}

/** The RGBA that the web view's transforms make of each pixel of `file`. */
function expected(width: number, height: number, pixel: (x: number, y: number) => number[]): Uint8Array {
  const out = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) out.set(pixel(x, y), (y * width + x) * 4);
  return out;
}

beforeEach(() => {
  vi.stubGlobal('fetch', async (url: URL) => {
    expect(String(url)).toMatch(/\/build\/wasm\/png\.wasm$/);
    return new Response(readFileSync(WASM));
  });
});

const W = 13;
const H = 7;
const wave = (x: number, y: number, c: number) => (x * 37 + y * 11 + c * 101) % 256;
const wave16 = (x: number, y: number, c: number) => (x * 4099 + y * 577 + c * 9001) % 65536;
const PALETTE = Array.from({ length: 16 }, (_, i) => [i * 16, 255 - i * 16, (i * 71) % 256]).flat();
const TRNS = [0, 60, 128, 200];

describe('openPng', { timeout: 60_000 }, () => {
  it.each<[string, Png, (x: number, y: number) => number[], boolean]>([
    ['RGB', { width: W, height: H, colour: 2, depth: 8, sample: wave }, (x, y) => [wave(x, y, 0), wave(x, y, 1), wave(x, y, 2), 255], false],
    ['RGBA', { width: W, height: H, colour: 6, depth: 8, sample: wave }, (x, y) => [0, 1, 2, 3].map((c) => wave(x, y, c)), true],
    ['RGB, 16 bits', { width: W, height: H, colour: 2, depth: 16, sample: wave16 }, (x, y) => [0, 1, 2].map((c) => wave16(x, y, c) >> 8).concat(255), false],
    ['RGBA, 16 bits', { width: W, height: H, colour: 6, depth: 16, sample: wave16 }, (x, y) => [0, 1, 2, 3].map((c) => wave16(x, y, c) >> 8), true],
    ['grey, 1 bit', { width: W, height: H, colour: 0, depth: 1, sample: (x, y) => (x + y) % 2 }, (x, y) => [0, 0, 0].fill(((x + y) % 2) * 255).concat(255), false],
    ['grey, 2 bits', { width: W, height: H, colour: 0, depth: 2, sample: (x, y) => (x + y) % 4 }, (x, y) => [0, 0, 0].fill(((x + y) % 4) * 85).concat(255), false],
    ['grey, 4 bits', { width: W, height: H, colour: 0, depth: 4, sample: (x, y) => (x + y) % 16 }, (x, y) => [0, 0, 0].fill(((x + y) % 16) * 17).concat(255), false],
    ['grey, 16 bits', { width: W, height: H, colour: 0, depth: 16, sample: wave16 }, (x, y) => [0, 0, 0].fill(wave16(x, y, 0) >> 8).concat(255), false],
    ['grey and alpha', { width: W, height: H, colour: 4, depth: 8, sample: wave }, (x, y) => [0, 0, 0].fill(wave(x, y, 0)).concat(wave(x, y, 1)), true],
    [
      'palette with transparency',
      { width: W, height: H, colour: 3, depth: 4, sample: (x, y) => (x + y * 3) % 16, extra: [chunk('PLTE', PALETTE), chunk('tRNS', TRNS)] },
      (x, y) => {
        const i = (x + y * 3) % 16;
        return [...PALETTE.slice(i * 3, i * 3 + 3), TRNS[i] ?? 255];
      },
      true,
    ],
    [
      'RGB with a transparent colour',
      { width: W, height: H, colour: 2, depth: 8, sample: (x, _y, c) => [x % 2 ? 9 : 10, 20, 30][c], extra: [chunk('tRNS', [0, 9, 0, 20, 0, 30])] },
      (x) => [x % 2 ? 9 : 10, 20, 30, x % 2 ? 0 : 255],
      true,
    ],
  ])('%s: the pixels the web view makes of it, in rows of any count', async (_name, file, pixel, hasAlpha) => {
    const rows = await openPng(png(file));
    expect(rows).not.toBeNull();
    expect([rows!.width, rows!.height, rows!.hasAlpha]).toEqual([W, H, hasAlpha]);
    expect(readAll(rows!)).toEqual(expected(W, H, pixel));
    expect(rows!.read(new Uint8Array(W * 4), 1)).toBe(0);
    rows!.finish();
  });

  it('leaves an interlaced file to the web view', async () => {
    expect(await openPng(png({ width: W, height: H, colour: 2, depth: 8, sample: wave, interlace: 1 }))).toBeNull();
  });

  it("fails with libpng's message on a damaged file, and the next file decodes", async () => {
    const good = png({ width: W, height: H, colour: 2, depth: 8, sample: wave });
    const cut = good.slice(0, good.length - 30);
    const rows = await openPng(cut);
    expect(() => readAll(rows!)).toThrowError(/^PNG decoding failed: /);
    const bad = good.slice();
    bad[29] ^= 0xff; // IHDR's CRC
    await expect(openPng(bad)).rejects.toThrowError(/^PNG decoding failed: IHDR: CRC error/);
    const again = await openPng(good);
    expect(readAll(again!)).toEqual(expected(W, H, (x, y) => [wave(x, y, 0), wave(x, y, 1), wave(x, y, 2), 255]));
    again!.finish();
  });

  it('fails at the end when the chunks after the rows are damaged', async () => {
    const good = png({ width: W, height: H, colour: 2, depth: 8, sample: wave });
    const rows = await openPng(good.slice(0, good.length - 12)); // no IEND
    readAll(rows!);
    expect(() => rows!.finish()).toThrowError(/^PNG decoding failed: /);
  });
});

describe('which PNG files the page decodes itself', () => {
  const plain = png({ width: 300, height: 200, colour: 2, depth: 8, sample: () => 1 });
  it.each([
    ['plain', [], 0, true],
    ['with text', [chunk('tEXt', [...Buffer.from('Comment\0hi')])], 0, true],
    ['with a transparency chunk', [chunk('tRNS', [0, 1, 0, 1, 0, 1])], 0, true],
    ...['iCCP', 'sRGB', 'cHRM', 'gAMA', 'cICP', 'acTL', 'eXIf'].map((type) => [`with ${type}`, [chunk(type, [0, 0, 0, 0])], 0, false] as const),
    ['interlaced', [], 1, false],
  ] as const)('%s: %s', (_name, extra, interlace, taken) => {
    const file = png({ width: 300, height: 200, colour: 2, depth: 8, sample: () => 1, extra: [...extra], interlace });
    expect(plainPngSize(file)).toEqual(taken ? { width: 300, height: 200 } : null);
    expect(pngSize(file)).toEqual({ width: 300, height: 200 });
  });

  it('needs the head up to the image data', () => {
    expect(plainPngSize(plain.subarray(0, 40))).toBeNull();
    expect(pngSize(plain.subarray(0, 24))).toEqual({ width: 300, height: 200 });
  });
});

describe('a PNG file decoded as its rows are needed', () => {
  it('must have every chunk whole and right up to IEND', () => {
    const good = png({ width: W, height: H, colour: 2, depth: 8, sample: wave });
    expect(pngChunksIntact(good)).toBe(true);
    expect(pngChunksIntact(good.subarray(0, good.length - 1))).toBe(false); // IEND cut
    expect(pngChunksIntact(good.subarray(0, good.length - 12))).toBe(false); // no IEND
    const flipped = good.slice();
    flipped[good.length - 20] ^= 1; // inside the IDAT chunk
    expect(pngChunksIntact(flipped)).toBe(false);
    expect(pngChunksIntact(new Uint8Array(8))).toBe(false);
  });
});

describe('declared sizes', () => {
  it('are read from a PNG header or a JPEG frame header, and nothing else', () => {
    expect(declaredPictureSize(png({ width: 20_000, height: 7, colour: 0, depth: 1, sample: () => 0 }))).toEqual({ width: 20_000, height: 7 });
    const jpeg = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc2, 0, 11, 8, 0x4e, 0x20, 0x1f, 0x40, 3, 0, 0, 0]);
    expect(declaredPictureSize(jpeg)).toEqual({ width: 8000, height: 20000 });
    expect(declaredPictureSize(new Uint8Array([0x47, 0x49, 0x46, 0x38, 0x39, 0x61]))).toBeNull();
    expect(declaredPictureSize(jpeg.subarray(0, 12))).toBeNull();
  });
});

describe('the round trip of translucent pixels', () => {
  it('changes every channel but alpha of translucent pixels through the table, and leaves opaque ones', () => {
    const table = new Uint8Array(65536).map((_, i) => (i & 255) ^ (i >> 8)); // any rule of level and alpha
    const rows = new Uint8Array([10, 20, 30, 255, 10, 20, 30, 128, 7, 8, 9, 0]);
    applyRoundTrip(rows, table);
    expect(Array.from(rows)).toEqual([10, 20, 30, 255, 10 ^ 128, 20 ^ 128, 30 ^ 128, 128, 7, 8, 9, 0]);
  });
});
