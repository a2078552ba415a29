import { describe, expect, it } from 'vitest';
import type { ProcessingOptions } from '../appState';
import { BlurredCopy, edgeFactors, erf, opaqueCopyAlpha, planBlur } from './blurredBackground';
import { frameGeometry } from '../imageProcessor';
import {
  createFramePainter,
  createStreamingFramePainter,
  parseHexColor,
  type FramePainter,
  type PictureRows,
  type Rgba,
  type SourcePixels,
} from './framePixels';

const PLAIN: ProcessingOptions = {
  verticalRatio: 4 / 5,
  horizontalRatio: 5 / 4,
  frameColor: '#3366cc',
  useBlurredBackground: false,
  useMasterColor: false,
};
const BLURRED: ProcessingOptions = { ...PLAIN, useBlurredBackground: true };

/** A picture whose every pixel differs from its neighbours, optionally with its own alpha per pixel. */
function picture(width: number, height: number, alpha: (x: number, y: number) => number = () => 255): SourcePixels {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      data.set([(x * 37 + y * 11) & 255, (x * 5 + y * 53) & 255, (x * 91 + y * 29 + 7) & 255, alpha(x, y)], i);
    }
  }
  return { width, height, data };
}

function flat(width: number, height: number, color: Rgba): SourcePixels {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < data.length; i += 4) data.set(color, i);
  return { width, height, data };
}

/** The whole frame of `painter`, painted top to bottom in bands of `band` rows. */
function paintBands(painter: FramePainter, band: number): Uint8ClampedArray {
  const out = new Uint8ClampedArray(painter.width * painter.height * 4);
  for (let y = 0; y < painter.height; y += band) {
    const rows = Math.min(band, painter.height - y);
    const part = new Uint8ClampedArray(painter.width * rows * 4);
    painter.paintRows(y, rows, part);
    out.set(part, y * painter.width * 4);
  }
  return out;
}

function paintAll(source: SourcePixels, options: ProcessingOptions, band = Infinity): Uint8ClampedArray {
  return paintBands(createFramePainter(source, options), band);
}

function pixel(data: Uint8ClampedArray, width: number, x: number, y: number): number[] {
  const i = (y * width + x) * 4;
  return Array.from(data.subarray(i, i + 4));
}

describe('parseHexColor', () => {
  it.each([
    ['#000000', [0, 0, 0, 255]],
    ['#3366cc', [0x33, 0x66, 0xcc, 255]],
    ['#3366CC', [0x33, 0x66, 0xcc, 255]],
    ['#3366cc80', [0x33, 0x66, 0xcc, 0x80]],
    ['#ff000000', [255, 0, 0, 0]],
    ['#abc', [0xaa, 0xbb, 0xcc, 255]],
    ['#abc8', [0xaa, 0xbb, 0xcc, 0x88]],
  ])('%s', (text, expected) => {
    expect(parseHexColor(text)).toEqual(expected);
  });

  it.each(['', 'red', '#', '#12345', '#1234567', '#gg0000', '3366cc', ' #3366cc', 'rgb(1, 2, 3)'])(
    'rejects %j with a message naming it',
    (text) => {
      expect(() => parseHexColor(text)).toThrow(`Invalid frame color "${text}"`);
    },
  );
});

describe('plain margin', () => {
  // Picture size, frame size, top-left corner of the picture (the extra pixel of an odd margin
  // goes right or down).
  it.each([
    [30, 20, 30, 24, 0, 2],
    [20, 30, 24, 30, 2, 0],
    [10, 10, 13, 10, 1, 0], // 12.5 rounds up to 13: margins 1 and 2
    [8, 10, 8, 10, 0, 0], // exactly 4:5, no margin
    [25, 21, 26, 21, 0, 0], // 26.25 → 26: one margin column, on the right
    [31, 23, 31, 25, 0, 1], // 24.8 → 25, margins 1 and 1
    [1, 1, 1, 1, 0, 0],
    [1, 3, 2, 3, 0, 0], // 2.4 → 2: the red column stays whole
    [3, 1, 3, 2, 0, 0],
    [1, 200, 160, 200, 79, 0],
    [200, 1, 200, 160, 0, 79],
  ])('%d × %d framed to %d × %d with the picture at (%d, %d)', (w, h, fw, fh, px, py) => {
    const source = picture(w, h);
    const painter = createFramePainter(source, PLAIN);
    expect([painter.width, painter.height]).toEqual([fw, fh]);
    const out = paintAll(source, PLAIN);
    for (let y = 0; y < fh; y++) {
      for (let x = 0; x < fw; x++) {
        const inside = x >= px && x < px + w && y >= py && y < py + h;
        const expected = inside ? pixel(source.data, w, x - px, y - py) : [0x33, 0x66, 0xcc, 255];
        if (pixel(out, fw, x, y).join() !== expected.join()) {
          expect([x, y, pixel(out, fw, x, y)]).toEqual([x, y, expected]);
        }
      }
    }
  });

  it('gives a semi-transparent colour its exact alpha, and a transparent one a transparent margin', () => {
    for (const [frameColor, expected] of [
      ['#3366cc80', [0x33, 0x66, 0xcc, 0x80]],
      ['#ff000000', [255, 0, 0, 0]],
    ] as const) {
      const out = paintAll(picture(30, 20), { ...PLAIN, frameColor });
      expect(pixel(out, 30, 0, 0)).toEqual(expected);
      expect(pixel(out, 30, 29, 23)).toEqual(expected);
    }
  });

  it('with the main-colour option takes the picture mean, opaque, whatever the frame colour says', () => {
    const source = flat(40, 20, [255, 0, 0, 255]);
    for (let y = 0; y < 20; y++) for (let x = 20; x < 40; x++) source.data.set([0, 0, 255, 255], (y * 40 + x) * 4);
    const out = paintAll(source, { ...PLAIN, frameColor: '#00ff0080', useMasterColor: true });
    expect(pixel(out, 40, 0, 0)).toEqual([128, 0, 128, 255]);
  });

  it('lays a picture with transparent parts over the margin colour, source-over', () => {
    const alphas = [0, 1, 64, 128, 254, 255];
    const source = flat(alphas.length, 1, [255, 0, 0, 255]);
    alphas.forEach((a, x) => (source.data[x * 4 + 3] = a));
    // Six wide, one high: framed to 6 × 5 with the picture on row 2.
    for (const [frameColor, margin] of [
      ['#0000ff', [0, 0, 255, 255]],
      ['#0000ff80', [0, 0, 255, 128]],
    ] as const) {
      const out = paintAll(source, { ...PLAIN, frameColor });
      alphas.forEach((a, x) => {
        const sa = a / 255;
        const ma = (margin[3] / 255) * (1 - sa);
        const outA = sa + ma;
        const expected = [(255 * sa) / outA, 0, (255 * ma) / outA, outA * 255];
        const got = pixel(out, 6, x, 2);
        got.forEach((v, c) => expect(Math.abs(v - expected[c]), `alpha ${a} channel ${c}`).toBeLessThanOrEqual(0.5));
      });
    }
  });
});

describe('bands', () => {
  const cases: [string, SourcePixels, ProcessingOptions][] = [
    ['plain', picture(150, 100), PLAIN],
    ['plain, transparent parts', picture(100, 150, (x, y) => (x * 7 + y) % 256), { ...PLAIN, frameColor: '#3366cc80' }],
    ['blurred', picture(150, 100), BLURRED],
    ['blurred, transparent parts', picture(100, 150, (x, y) => (x + y * 3) % 256), BLURRED],
  ];
  it.each(cases)('%s: bands of 1, 7 and 64 rows give the bytes of one band', (_name, source, options) => {
    const whole = paintAll(source, options);
    for (const band of [1, 7, 64]) {
      const banded = paintAll(source, options, band);
      const differs = banded.findIndex((v, i) => v !== whole[i]);
      expect(differs, `band of ${band}`).toBe(-1);
    }
  });

  it('rejects rows outside the frame and an output too small', () => {
    const painter = createFramePainter(picture(30, 20), PLAIN);
    const out = new Uint8ClampedArray(30 * 4 * 4);
    expect(() => painter.paintRows(22, 3, out)).toThrow('Rows 22 to 25 lie outside the frame\'s 24 rows');
    expect(() => painter.paintRows(-1, 1, out)).toThrow(RangeError);
    expect(() => painter.paintRows(0, 5, out)).toThrow('Output holds 480 bytes, 5 rows need 600');
    expect(() => painter.paintRows(0, 0, out)).not.toThrow();
  });
});

/**
 * The picture's rows as a decoder gives them, a few at a time, at most `stop` of them; `opaque`
 * when the decoder says so before any row.
 */
function rowsOf(source: SourcePixels, stop = source.height, opaque?: boolean): PictureRows & { asked: number[] } {
  let row = 0;
  const asked: number[] = [];
  return {
    width: source.width,
    height: source.height,
    opaque,
    asked,
    read(into, rows) {
      asked.push(rows);
      const given = Math.max(0, Math.min(rows, stop - row));
      into.set(source.data.subarray(row * source.width * 4, (row + given) * source.width * 4));
      row += given;
      return given;
    },
  };
}

describe('frames painted as the picture is decoded', () => {
  const cases: [string, SourcePixels, ProcessingOptions][] = [
    ['landscape', picture(150, 100), PLAIN],
    ['portrait, a translucent colour', picture(100, 150), { ...PLAIN, frameColor: '#3366cc80' }],
    ['transparent parts', picture(100, 150, (x, y) => (x * 7 + y) % 256), { ...PLAIN, frameColor: '#3366cc80' }],
    ['one pixel high', picture(200, 1), PLAIN],
    ['no margin', picture(8, 10), PLAIN],
  ];
  it.each(cases)('%s: bands of 1, 7, 64 rows and one band give the bytes of the whole picture\'s frame', (_name, source, options) => {
    const whole = paintAll(source, options);
    const reference = createFramePainter(source, options);
    for (const band of [1, 7, 64, Infinity]) {
      const painter = createStreamingFramePainter(rowsOf(source), options);
      expect([painter.width, painter.height, painter.opaque]).toEqual([reference.width, reference.height, reference.opaque]);
      const out = new Uint8ClampedArray(painter.width * painter.height * 4);
      for (let y = 0; y < painter.height; y += band) {
        const rows = Math.min(band, painter.height - y);
        const part = new Uint8ClampedArray(painter.width * rows * 4);
        painter.paintRows(y, rows, part);
        out.set(part, y * painter.width * 4);
      }
      expect(out.findIndex((v, i) => v !== whole[i]), `band of ${band}`).toBe(-1);
    }
  });

  it('asks the decoder only for the rows each band shows', () => {
    // 150 × 100 framed to 150 × 120: ten margin rows above and below the picture.
    const source = rowsOf(picture(150, 100));
    const painter = createStreamingFramePainter(source, PLAIN);
    const out = new Uint8ClampedArray(150 * 40 * 4);
    for (let y = 0; y < 120; y += 40) painter.paintRows(y, 40, out);
    expect(source.asked).toEqual([30, 40, 30]);
  });

  it('takes bands only top to bottom, each once', () => {
    const painter = createStreamingFramePainter(rowsOf(picture(30, 20)), PLAIN);
    const out = new Uint8ClampedArray(30 * 8 * 4);
    expect(() => painter.paintRows(8, 8, out)).toThrow('Rows 8 to 16 come out of turn: the next band starts at row 0');
    painter.paintRows(0, 8, out);
    expect(() => painter.paintRows(0, 8, out)).toThrow('come out of turn');
    expect(() => painter.paintRows(20, 8, out)).toThrow("Rows 20 to 28 lie outside the frame's 24 rows");
  });

  it('fails when the picture ends before its last row', () => {
    const painter = createStreamingFramePainter(rowsOf(picture(30, 20), 12), PLAIN);
    const out = new Uint8ClampedArray(30 * 24 * 4);
    expect(() => painter.paintRows(0, 24, out)).toThrow('The picture ended after 12 of its 20 rows');
  });

  it.each([
    ['main colour', { ...PLAIN, useMasterColor: true }],
    ['blurred margin', BLURRED],
  ])('refuses a %s, which needs the whole picture', (_name, options) => {
    expect(() => createStreamingFramePainter(rowsOf(picture(30, 20)), options)).toThrow('needs the whole picture');
  });

  it('refuses the main colour even of a picture known to be opaque', () => {
    expect(() => createStreamingFramePainter(rowsOf(picture(30, 20), 20, true), { ...PLAIN, useMasterColor: true })).toThrow('needs the whole picture');
  });
});

/** The frame painted band by band from `source`'s rows as they are decoded. */
function paintStreamed(source: PictureRows, options: ProcessingOptions, band: number): { out: Uint8ClampedArray; opaque: boolean; size: number[] } {
  const painter = createStreamingFramePainter(source, options);
  return { out: paintBands(painter, band), opaque: painter.opaque, size: [painter.width, painter.height] };
}

describe('blurred frames of opaque pictures painted as the picture is decoded', () => {
  const cases: [string, SourcePixels, string][] = [
    ['landscape', picture(400, 300), '#3366cc'],
    ['portrait, a translucent colour', picture(300, 400), '#ff000080'],
    ['square, framed landscape', picture(300, 300), '#3366cc'],
    ['a wide strip, mostly margin', picture(600, 60), '#00000000'],
    ['a tall strip, mostly margin', picture(40, 500), '#3366cc'],
    ['one pixel high', picture(200, 1), '#3366cc'],
    ['one pixel', picture(1, 1), '#3366cc80'],
  ];
  it.each(cases)('%s: bands of 1, 7, 64 rows and one band give the bytes of the whole picture\'s frame', (_name, source, frameColor) => {
    const options = { ...BLURRED, frameColor };
    const reference = createFramePainter(source, options);
    const whole = paintAll(source, options);
    for (const band of [1, 7, 64, Infinity]) {
      const streamed = paintStreamed(rowsOf(source, source.height, true), options, band);
      expect([...streamed.size, streamed.opaque], `band of ${band}`).toEqual([reference.width, reference.height, reference.opaque]);
      expect(streamed.out.findIndex((v, i) => v !== whole[i]), `band of ${band}`).toBe(-1);
    }
  });

  it('a frame of photograph size, opaque to its corners, in bands of 300 rows', () => {
    // Framed 2400 × 3000: written as RGB, which both roads must decide alike before the first row.
    const source = picture(120, 3000);
    const reference = createFramePainter(source, BLURRED);
    expect(reference.opaque).toBe(true);
    const streamed = paintStreamed(rowsOf(source, source.height, true), BLURRED, 300);
    expect(streamed.opaque).toBe(true);
    const whole = paintAll(source, BLURRED, 300);
    expect(streamed.out.findIndex((v, i) => v !== whole[i])).toBe(-1);
  }, 60_000);

  it('decodes only the rows the margin gathers from ahead of the picture, not the whole picture first', () => {
    // 800 × 600 framed to 800 × 640: the first band's margin gathers from the rows within some
    // four blur radii below it, scaled to the picture.
    const source = rowsOf(picture(800, 600), 600, true);
    const painter = createStreamingFramePainter(source, BLURRED);
    const out = new Uint8ClampedArray(800 * 16 * 4);
    painter.paintRows(0, 16, out);
    const first = source.asked.reduce((a, b) => a + b, 0);
    expect(first).toBeGreaterThan(100);
    expect(first).toBeLessThan(300);
    for (let y = 16; y < 640; y += 16) painter.paintRows(y, 16, out);
    expect(source.asked.reduce((a, b) => a + b, 0)).toBe(600);
  });

  it('fails clearly when a picture said to be opaque gives a translucent row', () => {
    const source = picture(100, 80, (x, y) => (y === 40 && x === 3 ? 0 : 255));
    const painter = createStreamingFramePainter(rowsOf(source, 80, true), BLURRED);
    const out = new Uint8ClampedArray(painter.width * painter.height * 4);
    expect(() => painter.paintRows(0, painter.height, out)).toThrow('A picture taken for opaque has translucent pixels');
  });

  it('fails when the picture ends before the rows its margin needs', () => {
    const painter = createStreamingFramePainter(rowsOf(picture(400, 300), 50, true), BLURRED);
    const out = new Uint8ClampedArray(painter.width * painter.height * 4);
    expect(() => painter.paintRows(0, 16, out)).toThrow('The picture ended after 50 of its 300 rows');
  });
});

describe('pictures it cannot frame', () => {
  it.each([
    [{ width: 0, height: 10, data: new Uint8ClampedArray(0) }, 'Picture size 0 × 10 is not a positive whole size'],
    [{ width: 2.5, height: 2, data: new Uint8ClampedArray(20) }, 'Picture size 2.5 × 2 is not a positive whole size'],
    [{ width: 2, height: 2, data: new Uint8ClampedArray(15) }, 'Picture data holds 15 bytes, not the 16 of 2 × 2 RGBA'],
  ])('%#', (source, message) => {
    expect(() => createFramePainter(source, PLAIN)).toThrow(message);
  });

  it('an invalid frame colour', () => {
    expect(() => createFramePainter(picture(3, 2), { ...PLAIN, frameColor: 'blue' })).toThrow('Invalid frame color "blue"');
  });
});

describe('blurred margin', () => {
  it('is the picture blurred and darkened, thinning toward the frame edges, under the colour layer', () => {
    // A flat picture blurs to itself far from the edges: 0.8 × its colour, the colour layer over it.
    const source = flat(1000, 100, [200, 100, 50, 255]);
    const options = { ...BLURRED, frameColor: '#ffffff80' };
    const painter = createFramePainter(source, options);
    expect([painter.width, painter.height]).toEqual([1000, 800]);
    const out = paintAll(source, options);
    const layer = (0.5 * 128) / 255;
    const expected = [200, 100, 50].map((c) => layer * 255 + (1 - layer) * 0.8 * c);
    const middle = pixel(out, 1000, 500, 175);
    expect(middle[3]).toBe(255);
    middle.slice(0, 3).forEach((v, c) => expect(Math.abs(v - expected[c])).toBeLessThanOrEqual(0.5));
    // The black fill and the copy both thin out toward the edges; the copy reaches beyond the frame, so
    // its colour still dominates there, but the corners are no longer opaque.
    const corner = pixel(out, 1000, 0, 0);
    expect(corner[3]).toBeLessThan(255);
    expect(corner[3]).toBeGreaterThan(150);
    // Symmetric about the middle of the frame.
    expect(pixel(out, 1000, 999, 799)).toEqual(corner);
    expect(pixel(out, 1000, 999, 0)).toEqual(corner);
  });

  it.each([
    [1, 1],
    [1, 3],
    [3, 1],
    [1, 1000],
    [1000, 1],
  ])('paints a %d × %d picture with every pixel defined', (w, h) => {
    const source = picture(w, h);
    const painter = createFramePainter(source, BLURRED);
    const out = paintAll(source, BLURRED);
    expect(out.length).toBe(painter.width * painter.height * 4);
    // Every pixel is covered: the colour layer alone gives half alpha.
    let least = 255;
    for (let i = 3; i < out.length; i += 4) least = Math.min(least, out[i]);
    expect(least).toBeGreaterThanOrEqual(128);
  });
});

describe('the blurred copy\'s alpha of an opaque picture, from the sizes alone', () => {
  it.each([
    [400, 300],
    [300, 400],
    [600, 60],
    [40, 500],
    [1, 1],
    [120, 3000],
    [1777, 333],
  ])('%d × %d: is exactly the alpha worked out from the pixels', (w, h) => {
    const source = picture(w, h);
    const frame = frameGeometry(w, h, BLURRED);
    const plan = planBlur(w, h, frame);
    const fromPixels = new BlurredCopy(plan, w, h);
    for (let v = 0; v < h; v++) fromPixels.addRow(source.data, v * w * 4, false);
    expect(fromPixels.ready).toBe(plan.grid.ny);
    const fromSizes = opaqueCopyAlpha(plan, w, h);
    expect(fromSizes.length * 4).toBe(fromPixels.smooth.length);
    const differs = fromSizes.findIndex((a, i) => a !== fromPixels.smooth[i * 4 + 3]);
    expect(differs).toBe(-1);
  });
});

describe('opaque frames', () => {
  function leastAlpha(out: Uint8ClampedArray): number {
    let least = 255;
    for (let i = 3; i < out.length; i += 4) least = Math.min(least, out[i]);
    return least;
  }

  // Whether a frame is written as RGB is decided before painting: it must say opaque exactly when
  // every painted pixel is. The blurred copy reaches 5 % of the frame beyond its edges, which covers
  // the corners' thinning only for frames of some size.
  it.each([
    ['a small frame thins to translucent corners', picture(400, 200), BLURRED, false],
    // Framed 2400 × 3000: the copy reaches 120 pixels beyond the sides, three blur radii.
    ['a frame of photograph size is opaque to its corners', picture(120, 3000), BLURRED, true],
    ['with the tint at a quarter opacity too', picture(120, 3000), { ...BLURRED, frameColor: '#ff000080' }, true],
    ['a transparent hole in the middle does not show', picture(120, 3000, (x, y) => (Math.abs(x - 60) < 10 && Math.abs(y - 1500) < 10 ? 0 : 255)), BLURRED, true],
    ['a transparent edge of the picture thins the corners', picture(120, 3000, (x) => (x < 20 ? 0 : 255)), BLURRED, false],
    ['a plain margin of an opaque colour', picture(300, 200, () => 0), PLAIN, true],
    ['a plain margin of a translucent colour', picture(300, 200), { ...PLAIN, frameColor: '#3366cc80' }, false],
    ['the main colour over a transparent picture', picture(300, 200, () => 0), { ...PLAIN, frameColor: '#3366cc00', useMasterColor: true }, true],
  ])('%s', (_name, source, options, opaque) => {
    const painter = createFramePainter(source, options);
    expect(painter.opaque).toBe(opaque);
    const least = leastAlpha(paintAll(source, options, 512));
    expect(least === 255).toBe(opaque);
  }, 60_000);
});

describe('edge factors', () => {
  it('erf is accurate to 1e-6', () => {
    const known: [number, number][] = [
      [0, 0],
      [0.5, 0.5204998778],
      [1, 0.8427007929],
      [2, 0.9953222650],
      [-1, -0.8427007929],
    ];
    for (const [x, v] of known) expect(Math.abs(erf(x) - v)).toBeLessThan(1e-6);
  });

  it('a layer is half seen at its own edge and whole far inside it', () => {
    const f = edgeFactors(400, 0, 400, 40);
    expect(f[0]).toBeCloseTo(0.505, 3); // the pixel's middle lies half a pixel inside
    expect(f[200]).toBeCloseTo(1, 5);
    expect(f[399]).toBeCloseTo(f[0], 9);
  });
});
