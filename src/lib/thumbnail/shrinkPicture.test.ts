import { describe, expect, it } from 'vitest';
import { orientPixels } from '../picture/orientPixels';
import { shrinkPicture } from './shrinkPicture';
import { thumbnailSize } from './thumbnail';

/** A picture whose every pixel differs from the others, opaque. */
function distinct(width: number, height: number): Uint8ClampedArray {
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; i++) rgba.set([i % 256, (i * 7) % 256, (i * 13 + 5) % 256, 255], i * 4);
  return rgba;
}

function exactly(width: number, height: number) {
  return { width, height, canvasWidth: width, canvasHeight: height };
}

describe('shrinkPicture', () => {
  it.each([1, 2, 3, 4, 5, 6, 7, 8])('at the shown size, moves every pixel where orientation %i shows it', (orientation) => {
    const [width, height] = [7, 5];
    const stored = distinct(width, height);
    const shown = new Uint8ClampedArray(stored.length);
    const size = orientPixels(stored, width, height, orientation, shown);
    expect(shrinkPicture(stored, width, height, orientation, exactly(size.width, size.height))).toEqual(shown);
  });

  it('gives each pixel of a halving the mean of the four it covers', () => {
    const stored = new Uint8ClampedArray([
      0, 0, 0, 9, 40, 8, 4, 9, 200, 10, 10, 9, 100, 30, 30, 9,
      100, 0, 0, 9, 0, 4, 8, 9, 0, 10, 10, 9, 100, 30, 31, 9,
    ]);
    expect(Array.from(shrinkPicture(stored, 4, 2, 1, exactly(2, 1)))).toEqual([35, 3, 3, 255, 100, 20, 20, 255]);
  });

  // Columns of levels 100, 20 and 200 drawn 2.4 thumbnail pixels long: each thumbnail pixel covers
  // 1.25 stored pixels, and the last 0.4 of a thumbnail pixel is cut off. From the start: 100 and a
  // quarter of 20 (84), then three quarters of 20 and half of 200 (92). Shown the other way round,
  // the cut-off part is the start of the stored row: all of 200 and a quarter of 20 (164), then
  // three quarters of 20 and half of 100 (52).
  it.each([
    ['as stored', 1, [84, 92]],
    ['mirrored', 2, [164, 52]],
    ['upside down', 3, [164, 52]],
    ['upside down and mirrored', 4, [84, 92]],
    ['on its side', 5, [84, 92]],
    ['turned right', 6, [84, 92]],
    ['on its side the other way', 7, [164, 52]],
    ['turned left', 8, [164, 52]],
  ])('weights partly covered pixels by their share and cuts off the drawing past its last whole pixel (%s)', (_name, orientation, levels) => {
    const stored = new Uint8ClampedArray([100, 0, 0, 255, 20, 0, 0, 255, 200, 0, 0, 255]);
    const drawn = orientation >= 5 ? { width: 1, height: 2.4, canvasWidth: 1, canvasHeight: 2 } : { width: 2.4, height: 1, canvasWidth: 2, canvasHeight: 1 };
    const out = shrinkPicture(stored, 3, 1, orientation, drawn);
    expect(Array.from(out)).toEqual([levels[0], 0, 0, 255, levels[1], 0, 0, 255]);
  });

  it('keeps one colour as it is over any reduction', () => {
    const [width, height] = [523, 389];
    const stored = new Uint8ClampedArray(width * height * 4);
    for (let i = 0; i < stored.length; i += 4) stored.set([17, 130, 251, 255], i);
    const size = thumbnailSize(height, width);
    const out = shrinkPicture(stored, width, height, 6, size);
    expect(out.length).toBe(size.canvasWidth * size.canvasHeight * 4);
    const unlike = out.findIndex((level, i) => level !== [17, 130, 251, 255][i % 4]);
    expect(unlike).toBe(-1);
  });

  it('gives nothing for a thumbnail without pixels, and refuses too few pixels', () => {
    expect(shrinkPicture(new Uint8ClampedArray(4 * 500), 500, 1, 1, thumbnailSize(500, 1)).length).toBe(0);
    expect(() => shrinkPicture(new Uint8ClampedArray(12), 2, 2, 1, exactly(1, 1))).toThrow(/2 × 2 RGBA pixels take 16 bytes, not 12/);
  });
});
