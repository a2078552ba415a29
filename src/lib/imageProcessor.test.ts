import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  calculateRatio,
  coverBox,
  enlargeBox,
  frameGeometry,
  generateThumbnail,
  getAverageColor,
  halvingSteps,
  MEAN_SAMPLE_PIXELS,
  meanColor,
  thumbnailSize,
} from './imageProcessor';
import { thumbnailWorkers, type ThumbnailAnswer } from './thumbnail/thumbnailWorkers';
import type { WorkerPool } from './workers/workerPool';

// The web view's workers are not there in these tests: pictures are made on the page unless a
// test hands in workers of its own.
vi.mock('./thumbnail/thumbnailWorkers', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./thumbnail/thumbnailWorkers')>()),
  thumbnailWorkers: vi.fn(() => null),
}));

const DEFAULT_RATIOS = { verticalRatio: 4 / 5, horizontalRatio: 5 / 4 };

describe('calculateRatio', () => {
  const field = (value: string) => ({ value });
  it.each([
    ['4', '5', 4, 5, 0.8],
    ['', '5', 4, 5, 0.8],
    ['3', '0', 5, 4, 1.25],
    ['-2', '3', 4, 5, 0.8],
    ['2', '-3', 4, 5, 0.8],
    ['1.5', '1', 4, 5, 1.5],
    ['1.5', '2', 4, 5, 0.75],
    ['2', '3', 4, 5, 2 / 3],
    ['3', '2', 4, 5, 1.5],
    ['  6px', '3e0', 4, 5, 2], // leading number of the text, exponent allowed
    ['abc', '3', 5, 4, 1.25],
  ])('%j : %j with defaults %d : %d gives %d', (w, h, defW, defH, expected) => {
    expect(calculateRatio(field(w), field(h), defW, defH)).toBeCloseTo(expected, 12);
  });
});

describe('thumbnailSize', () => {
  it.each([
    [4000, 3000, 300, 225],
    [3000, 4000, 225, 300],
    [1000, 1000, 300, 300],
    [200, 100, 200, 100],
    [300, 300, 300, 300],
    [1920, 1080, 300, 168], // 168.75 truncated
    [1000, 333, 300, 99], // 99.9 truncated
    [1, 1000, 0, 300], // thinner than one pixel: no pixels
  ])('%d × %d gives a %d × %d canvas', (w, h, cw, ch) => {
    const size = thumbnailSize(w, h);
    expect([size.canvasWidth, size.canvasHeight]).toEqual([cw, ch]);
  });

  it('keeps the unrounded size for drawing, scaled by 300 ÷ side', () => {
    expect(thumbnailSize(1920, 1080)).toEqual({ width: 300, height: 168.75, canvasWidth: 300, canvasHeight: 168 });
    expect(thumbnailSize(1, 1000).width).toBeCloseTo(0.3, 12);
  });
});

describe('meanColor', () => {
  const px = (...pixels: number[][]) => new Uint8ClampedArray(pixels.flat());
  it.each([
    ['one pixel', px([18, 52, 86, 255]), '#123456'],
    ['rounds each channel to the nearest', px([0, 0, 0, 255], [1, 3, 255, 255]), '#010280'],
    ['halves red and blue', px([255, 0, 0, 255], [0, 0, 255, 255]), '#800080'],
    ['leaves fully transparent pixels out', px([255, 255, 255, 0], [10, 20, 30, 255]), '#0a141e'],
    ['counts a faint pixel at its own colour', px([200, 0, 0, 1], [0, 0, 0, 255]), '#640000'],
    ['transparent everywhere', px([9, 9, 9, 0], [255, 0, 0, 0]), '#000000'],
    ['no pixels', px(), '#000000'],
  ])('%s', (_, data, expected) => {
    expect(meanColor(data)).toBe(expected);
  });
});

describe('halvingSteps', () => {
  it('reads pictures up to the sample size whole', () => {
    expect(halvingSteps(1024, 1024)).toEqual([]);
    expect(halvingSteps(1, 1)).toEqual([]);
  });

  it('halves larger ones, rounding odd sides up, until they fit', () => {
    expect(halvingSteps(4001, 3001)).toEqual([
      { width: 2001, height: 1501 },
      { width: 1001, height: 751 },
    ]);
    const thin = halvingSteps(20_000_000, 1);
    expect(thin.at(-1)!.width * thin.at(-1)!.height).toBeLessThanOrEqual(MEAN_SAMPLE_PIXELS);
    expect(thin.at(-1)!.height).toBe(1);
  });
});

describe('frameGeometry', () => {
  it.each([
    [3000, 2000, 3000, 2400, 0, 200],
    [2000, 3000, 2400, 3000, 200, 0],
    [1000, 1000, 1250, 1000, 125, 0],
    [800, 1000, 800, 1000, 0, 0],
    [4032, 3024, 4032, 3226, 0, 101],
    [801, 1003, 802, 1003, 0, 0], // cw = 802.4: the odd pixel of the margin goes to the right
    [100, 100, 125, 100, 12, 0],
    [1, 3, 2, 3, 0, 0],
    [601, 400, 601, 481, 0, 40], // 81 rows of margin: 40 above, 41 below
  ])('%d × %d gives %d × %d with the picture at (%d, %d)', (w, h, W, H, x, y) => {
    const g = frameGeometry(w, h, DEFAULT_RATIOS);
    expect({ width: g.width, height: g.height, x: g.x, y: g.y }).toEqual({ width: W, height: H, x, y });
  });

  it('keeps the unrounded canvas size', () => {
    expect(frameGeometry(4032, 3024, DEFAULT_RATIOS).ch).toBeCloseTo(3225.6, 9);
    expect(frameGeometry(801, 1003, DEFAULT_RATIOS).cw).toBeCloseTo(802.4, 9);
  });

  it('takes the vertical ratio only for portrait pictures', () => {
    const ratios = { verticalRatio: 2 / 3, horizontalRatio: 2 };
    expect(frameGeometry(100, 101, ratios).ratio).toBe(2 / 3);
    expect(frameGeometry(100, 100, ratios).ratio).toBe(2);
    expect(frameGeometry(101, 100, ratios).ratio).toBe(2);
  });

  it('rounds halves of the canvas size upward', () => {
    // A 1 × 1 picture at ratio 2.5 needs a 2.5 × 1 canvas: 3 pixels wide, the picture at x = 1.
    const g = frameGeometry(1, 1, { verticalRatio: 1, horizontalRatio: 2.5 });
    expect([g.cw, g.width, g.x]).toEqual([2.5, 3, 1]);
  });
});

describe('blurred background geometry', () => {
  it('covers the canvas with the picture and enlarges it by a tenth about its centre', () => {
    // 3000 × 2000 on 3000 × 2400: wider than the canvas, so the height fits.
    const box = coverBox(3000, 2400, 3000, 2000);
    expect(box).toEqual({ x: -300, y: 0, width: 3600, height: 2400 });
    const copy = enlargeBox(box);
    expect(copy.x).toBeCloseTo(-480, 9);
    expect(copy.y).toBeCloseTo(-120, 9);
    expect(copy.width).toBeCloseTo(3960, 9);
    expect(copy.height).toBeCloseTo(2640, 9);
    // 801 × 1003 on 802.4 × 1003: narrower than the canvas, so the width fits.
    const tall = coverBox(802.4, 1003, 801, 1003);
    expect(tall.x).toBe(0);
    expect(tall.width).toBe(802.4);
    expect(tall.y).toBeCloseTo((1003 - tall.height) / 2, 9);
  });
});

// ---- Drawing, with a recording 2D context standing in for the web view's ----

interface DrawCall {
  canvas: HTMLCanvasElement;
  op: string;
  args: unknown[];
  filter: string;
  fillStyle: string;
  globalAlpha: number;
  attached: boolean;
}

class FakeImage {
  static broken = new Set<string>();
  static size = { width: 3000, height: 2000 };
  naturalWidth = 0;
  naturalHeight = 0;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  set src(url: string) {
    queueMicrotask(() => {
      if (FakeImage.broken.has(url)) {
        this.onerror?.();
        return;
      }
      this.naturalWidth = FakeImage.size.width;
      this.naturalHeight = FakeImage.size.height;
      this.onload?.();
    });
  }
}

let calls: DrawCall[];
let events: string[];
let pixel: () => Uint8ClampedArray;
let noContext: boolean;
let urlCount: number;

function record(canvas: HTMLCanvasElement) {
  const ctx = {
    filter: 'none',
    fillStyle: '#000000',
    globalAlpha: 1,
    imageSmoothingEnabled: false,
    push(op: string, args: unknown[]) {
      calls.push({
        canvas,
        op,
        args,
        filter: ctx.filter,
        fillStyle: ctx.fillStyle,
        globalAlpha: ctx.globalAlpha,
        attached: canvas.isConnected,
      });
    },
    fillRect(...args: unknown[]) {
      ctx.push('fillRect', args);
    },
    drawImage(...args: unknown[]) {
      ctx.push('drawImage', args);
    },
    getImageData() {
      return { data: pixel() };
    },
  };
  return ctx;
}

const file = () => new File([new Uint8Array([1])], 'photo.jpg', { type: 'image/jpeg' });
const contexts = new WeakMap<HTMLCanvasElement, ReturnType<typeof record>>();

describe('drawing on the web view', () => {
  beforeEach(() => {
    calls = [];
    events = [];
    noContext = false;
    urlCount = 0;
    pixel = () => new Uint8ClampedArray([1, 171, 255, 128]);
    FakeImage.broken.clear();
    FakeImage.size = { width: 3000, height: 2000 };
    vi.stubGlobal('Image', FakeImage);
    Object.assign(URL, {
      createObjectURL: vi.fn(() => {
        urlCount += 1;
        events.push('create');
        return `blob:page/${urlCount}`;
      }),
      revokeObjectURL: vi.fn((url: string) => events.push(`revoke ${url}`)),
    });
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
      if (noContext) return null;
      let ctx = contexts.get(this);
      if (!ctx) contexts.set(this, (ctx = record(this)));
      return ctx as never;
    });
    vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation(function (
      this: HTMLCanvasElement,
      type?: string,
      quality?: unknown,
    ) {
      events.push(`encode ${type} ${quality} ${this.width}x${this.height}`);
      return 'data:image/jpeg;base64,AAAA';
    });
  });

  afterEach(() => {
    // Not jsdom's own: remove what the tests put there.
    delete (URL as { createObjectURL?: unknown }).createObjectURL;
    delete (URL as { revokeObjectURL?: unknown }).revokeObjectURL;
    document.body.innerHTML = '';
  });

  const drawn = (canvas?: HTMLCanvasElement) =>
    calls.filter((c) => !canvas || c.canvas === canvas).map(({ op, args, filter, fillStyle, globalAlpha }) => ({
      op,
      args: args.map((a) => (a instanceof FakeImage ? 'picture' : a instanceof HTMLCanvasElement ? 'canvas' : a)),
      filter,
      fillStyle,
      globalAlpha,
    }));

  describe('generateThumbnail', () => {
    it('draws the picture scaled into a truncated canvas and encodes JPEG at 0.7', async () => {
      FakeImage.size = { width: 1920, height: 1080 };
      await expect(generateThumbnail(file())).resolves.toBe('data:image/jpeg;base64,AAAA');
      expect(drawn()).toEqual([
        { op: 'drawImage', args: ['picture', 0, 0, 300, 168.75], filter: 'none', fillStyle: '#000000', globalAlpha: 1 },
      ]);
      expect(events).toEqual(['create', 'encode image/jpeg 0.7 300x168', 'revoke blob:page/1']);
    });

    it.each([
      ['Image load failed', () => FakeImage.broken.add('blob:page/1')],
      ['Canvas context failed', () => (noContext = true)],
    ])('rejects with "%s" and revokes the URL once', async (message, arrange) => {
      arrange();
      await expect(generateThumbnail(file())).rejects.toThrowError(new Error(message));
      expect(events).toEqual(['create', 'revoke blob:page/1']);
    });

    describe('with thumbnail workers', () => {
      // A free worker makes the request's message, then answers it.
      const workersAnswering = (request: () => Promise<ThumbnailAnswer>) =>
        vi.mocked(thumbnailWorkers).mockReturnValue({
          requestWhenFree: async (make: () => Promise<unknown>) => {
            await make();
            return request();
          },
        } as unknown as WorkerPool);

      it('takes the workers\' thumbnail and draws nothing on the page', async () => {
        workersAnswering(async () => ({ dataUrl: 'data:image/jpeg;base64,FROMWORKER' }));
        await expect(generateThumbnail(file())).resolves.toBe('data:image/jpeg;base64,FROMWORKER');
        expect(events).toEqual([]);
      });

      it.each([
        ['a picture the workers cannot decode', async () => ({ unmade: 'Cannot decode the data' }), []],
        ['a worker that broke down', () => Promise.reject(new Error('Worker failed: x')), ['warn']],
      ])('makes it on the page after %s', async (_, answer: () => Promise<ThumbnailAnswer>, warnings) => {
        const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
        workersAnswering(answer);
        await expect(generateThumbnail(file())).resolves.toBe('data:image/jpeg;base64,AAAA');
        expect(events).toEqual(['create', 'encode image/jpeg 0.7 300x200', 'revoke blob:page/1']);
        expect(warn.mock.calls.map(() => 'warn')).toEqual(warnings);
      });

      it('makes the page\'s thumbnails one at a time, in the order asked', async () => {
        workersAnswering(async () => ({ unmade: 'Cannot decode the data' }));
        FakeImage.broken.add('blob:page/2');
        const results = await Promise.allSettled([generateThumbnail(file()), generateThumbnail(file()), generateThumbnail(file())]);
        expect(results.map((r) => r.status)).toEqual(['fulfilled', 'rejected', 'fulfilled']);
        expect(events).toEqual([
          'create', 'encode image/jpeg 0.7 300x200', 'revoke blob:page/1',
          'create', 'revoke blob:page/2',
          'create', 'encode image/jpeg 0.7 300x200', 'revoke blob:page/3',
        ]);
      });
    });
  });

  describe('getAverageColor', () => {
    it('reads a small picture whole, unscaled', () => {
      FakeImage.size = { width: 200, height: 100 };
      pixel = () => new Uint8ClampedArray([0, 10, 255, 255, 0, 0, 0, 0]);
      const picture = new FakeImage() as unknown as HTMLImageElement;
      picture.src = 'blob:x';
      return Promise.resolve().then(() => {
        expect(getAverageColor(picture)).toBe('#000aff');
        expect(drawn()).toEqual([
          { op: 'drawImage', args: ['picture', 0, 0], filter: 'none', fillStyle: '#000000', globalAlpha: 1 },
        ]);
      });
    });

    it('halves a large picture step by step, each step drawn at exactly half the last', () => {
      FakeImage.size = { width: 6000, height: 4000 };
      const picture = new FakeImage() as unknown as HTMLImageElement;
      picture.src = 'blob:x';
      return Promise.resolve().then(() => {
        expect(getAverageColor(picture)).toBe('#01abff');
        expect(drawn().map((c) => c.args)).toEqual([
          ['picture', 0, 0, 6000, 4000, 0, 0, 3000, 2000],
          ['canvas', 0, 0, 3000, 2000, 0, 0, 1500, 1000],
          ['canvas', 0, 0, 1500, 1000, 0, 0, 750, 500],
        ]);
      });
    });

    it('falls back to black with a warning when the pixels cannot be read', async () => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      const failure = new Error('tainted');
      pixel = () => {
        throw failure;
      };
      const picture = new FakeImage() as unknown as HTMLImageElement;
      picture.src = 'blob:x';
      await Promise.resolve();
      expect(getAverageColor(picture)).toBe('#000000');
      expect(warn).toHaveBeenCalledWith('Could not get average color', failure);
    });

    it('falls back to black without a context', () => {
      noContext = true;
      expect(getAverageColor(new FakeImage() as unknown as HTMLImageElement)).toBe('#000000');
    });
  });
});
