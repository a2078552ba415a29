// The encoder half of the module built from the web view's libjpeg (build/wasm/jpeg.wasm), checked
// against the same library's own command-line coder and decoder.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { encodeJpeg } from './jpegEncoder';

const WASM = `${process.cwd()}/build/wasm/jpeg.wasm`;

/** A picture of gradients and hard edges, as RGBA and as the PPM file of the same pixels. */
function picture(width: number, height: number): { rgba: Uint8Array; ppm: Buffer } {
  const rgba = new Uint8Array(width * height * 4);
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const pixel = [(x * 4) & 255, (y * 5) & 255, (x + y) % 7 < 3 ? 240 : 20];
      rgba.set([...pixel, 255], (y * width + x) * 4);
      rgb.set(pixel, (y * width + x) * 3);
    }
  }
  return { rgba, ppm: Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), rgb]) };
}

/** What djpeg (the system's libjpeg) decodes `file` to: its size and RGB samples. */
function djpeg(file: Uint8Array): { width: number; height: number; rgb: Buffer } {
  const pnm = execFileSync('djpeg', ['-pnm'], { input: file, stdio: ['pipe', 'pipe', 'ignore'] });
  const [, width, height] = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(pnm.toString('latin1', 0, 32))!.map(Number);
  return { width, height, rgb: pnm.subarray(pnm.length - width * height * 3) };
}

beforeEach(() => {
  vi.stubGlobal('fetch', async (url: URL) => {
    expect(String(url)).toMatch(/\/build\/wasm\/jpeg\.wasm$/);
    return new Response(readFileSync(WASM));
  });
});

describe('encodeJpeg', { timeout: 60_000 }, () => {
  it.each([
    [61, 45, 70],
    [300, 225, 70],
    [1, 1, 70],
    [17, 300, 95],
    [300, 2, 30],
  ])('encodes %i × %i at quality %i byte for byte as cjpeg does with 2 × 2 colour sampling and optimised tables', async (width, height, quality) => {
    const { rgba, ppm } = picture(width, height);
    const file = await encodeJpeg(rgba, width, height, quality);
    const reference = execFileSync('cjpeg', ['-quality', String(quality), '-sample', '2x2', '-optimize'], { input: ppm });
    expect(Buffer.from(file).equals(reference)).toBe(true);
  });

  it('gives back a smooth picture within the losses of the coding', async () => {
    const rgba = new Uint8Array(64 * 48 * 4);
    for (let i = 0; i < 64 * 48; i++) rgba.set([(i % 64) * 4, Math.floor(i / 64) * 5, 128 + ((i % 64) - Math.floor(i / 64)), 255], i * 4);
    const decoded = djpeg(await encodeJpeg(rgba, 64, 48, 90));
    expect([decoded.width, decoded.height]).toEqual([64, 48]);
    let sum = 0;
    for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
      for (let c = 0; c < 3; c++) sum += Math.abs(rgba[i + c] - decoded.rgb[j + c]);
    }
    expect(sum / (64 * 48 * 3)).toBeLessThan(2);
  });

  it('leaves out alpha and writes no colour profile', async () => {
    const { rgba } = picture(20, 10);
    const clear = rgba.map((value, i) => (i % 4 === 3 ? 0 : value));
    const file = await encodeJpeg(clear, 20, 10, 70);
    expect(Buffer.from(file).equals(Buffer.from(await encodeJpeg(rgba, 20, 10, 70)))).toBe(true);
    expect(Buffer.from(file).includes('ICC_PROFILE')).toBe(false);
  });

  it.each([
    ['no width', new Uint8Array(0), 0, 5, 70, /width must be a whole number from 1 to 65500, not 0/],
    ['a fractional height', new Uint8Array(40), 2, 2.5, 70, /height must be a whole number/],
    ['a side beyond libjpeg\'s', new Uint8Array(4), 65_501, 1, 70, /width must be .* not 65501/],
    ['quality 0', new Uint8Array(16), 2, 2, 0, /quality must be a whole number from 1 to 100, not 0/],
    ['quality 0.7', new Uint8Array(16), 2, 2, 0.7, /quality must be .* not 0.7/],
    ['too few pixels', new Uint8Array(15), 2, 2, 70, /2 × 2 RGBA pixels take 16 bytes, not 15/],
  ])('refuses %s', async (_name, rgba, width, height, quality, message) => {
    await expect(encodeJpeg(rgba, width, height, quality)).rejects.toThrow(RangeError);
    await expect(encodeJpeg(rgba, width, height, quality)).rejects.toThrow(message);
  });

  it('encodes pictures one after another with the memory of a larger one before', async () => {
    const large = picture(300, 300);
    const small = picture(9, 7);
    await encodeJpeg(large.rgba, 300, 300, 70);
    const file = await encodeJpeg(small.rgba, 9, 7, 70);
    expect(djpeg(file)).toMatchObject({ width: 9, height: 7 });
    expect(Buffer.from(file).equals(execFileSync('cjpeg', ['-quality', '70', '-sample', '2x2', '-optimize'], { input: small.ppm }))).toBe(true);
  });
});
