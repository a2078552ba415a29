// The decoder module built from the web view's libjpeg (build/wasm/jpeg.wasm, made by the build),
// checked against the same library's own command-line decoder.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { openJpeg, type JpegRows } from './jpegDecoder';

const WASM = `${process.cwd()}/build/wasm/jpeg.wasm`;

/** A 61 × 45 picture of gradients and hard edges as PPM, coded by cjpeg with `options`. */
function jpeg(...options: string[]): Uint8Array {
  const [width, height] = [61, 45];
  const pixels = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      pixels.set([(x * 4) & 255, (y * 5) & 255, (x + y) % 7 < 3 ? 240 : 20], (y * width + x) * 3);
    }
  }
  const ppm = Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), pixels]);
  return new Uint8Array(execFileSync('cjpeg', options, { input: ppm }));
}

/** What djpeg (the system's libjpeg) decodes `file` to, as RGB. */
function djpeg(file: Uint8Array, ...options: string[]): { width: number; height: number; rgb: Buffer } {
  const pnm = execFileSync('djpeg', ['-pnm', ...options], { input: file, stdio: ['pipe', 'pipe', 'ignore'] });
  const [, kind, width, height] = /^P([56])\s+(\d+)\s+(\d+)\s+255\s/.exec(pnm.toString('latin1', 0, 32))!.map(Number);
  const samples = pnm.subarray(pnm.length - width * height * (kind === 6 ? 3 : 1));
  if (kind === 6) return { width, height, rgb: samples };
  // Greyscale: each grey level as red, green and blue.
  const rgb = Buffer.alloc(width * height * 3);
  samples.forEach((grey, i) => rgb.fill(grey, i * 3, i * 3 + 3));
  return { width, height, rgb };
}

function readAll(rows: JpegRows, step = 7): Uint8Array {
  const out = new Uint8Array(rows.width * rows.height * 4);
  while (rows.row < rows.height) {
    const at = rows.row * rows.width * 4;
    if (rows.read(out.subarray(at), Math.min(step, rows.height - rows.row)) === 0) break;
  }
  return out;
}

function rgbOf(rgba: Uint8Array): Buffer {
  const rgb = Buffer.alloc((rgba.length / 4) * 3);
  for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) rgb.set(rgba.subarray(i, i + 3), j);
  return rgb;
}

beforeEach(() => {
  vi.stubGlobal('fetch', async (url: URL) => {
    expect(String(url)).toMatch(/\/build\/wasm\/jpeg\.wasm$/);
    return new Response(readFileSync(WASM));
  });
});

// Each case runs the command-line coder and decoder beside the module: slow on a busy machine.
describe('openJpeg', { timeout: 60_000 }, () => {
  it.each([
    ['4:2:0', ['-quality', '85']],
    ['4:4:4', ['-sample', '1x1']],
    ['4:2:2', ['-sample', '2x1']],
    ['4:4:0', ['-sample', '1x2']],
    ['4:1:1', ['-sample', '4x1']],
    ['progressive', ['-progressive']],
    ['arithmetic', ['-arithmetic']],
    ['restart markers', ['-restart', '1']],
    ['greyscale', ['-grayscale']],
  ])('decodes %s row by row to the system libjpeg\'s pixels', async (_name, options) => {
    const file = jpeg(...options);
    const rows = (await openJpeg(file))!;
    expect([rows.width, rows.height]).toEqual([61, 45]);
    const rgba = readAll(rows);
    expect(rows.finish()).toBeNull();
    expect(rgbOf(rgba).equals(djpeg(file).rgb)).toBe(true);
    for (let i = 3; i < rgba.length; i += 4) expect(rgba[i]).toBe(255);
  });

  it.each([2, 4, 8] as const)('decodes at 1/%i of the size as djpeg -scale does', async (denom) => {
    const file = jpeg('-quality', '90');
    const rows = (await openJpeg(file, denom))!;
    const reference = djpeg(file, '-scale', `1/${denom}`);
    expect([rows.width, rows.height]).toEqual([reference.width, reference.height]);
    expect(rgbOf(readAll(rows, 3)).equals(reference.rgb)).toBe(true);
    rows.finish();
  });

  it('reports a file that ends early, with the rows after that point filled in', async () => {
    const whole = jpeg('-quality', '90');
    const cut = whole.subarray(0, Math.floor(whole.length * 0.6));
    const rows = (await openJpeg(cut))!;
    readAll(rows);
    expect(rows.row).toBe(45);
    expect(rows.finish()).toEqual({ count: expect.any(Number), code: expect.any(Number), message: 'Premature end of JPEG file', endedEarly: true });
  });

  it('throws with the library\'s message for a file it cannot read, and decodes the next one', async () => {
    const broken = Uint8Array.from([0xff, 0xd8, 0xff, 0xc0, 0, 3, 0xff, 0xd9]);
    await expect(openJpeg(broken)).rejects.toThrow(/^JPEG decoding failed: /);
    const rows = (await openJpeg(jpeg()))!;
    expect(rgbOf(readAll(rows)).equals(djpeg(jpeg()).rgb)).toBe(true);
    expect(rows.finish()).toBeNull();
  });
});
