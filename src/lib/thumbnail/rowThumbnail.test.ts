import { describe, expect, it } from 'vitest';
import type { PictureRows } from '../picture/pictureRows';
import { reduceRows } from './rowThumbnail';
import { thumbnailSize } from './thumbnail';

/** A picture given row by row from a function of its pixels. */
function rowsOf(width: number, height: number, pixel: (x: number, y: number) => number[]): PictureRows {
  let row = 0;
  return {
    width,
    height,
    get row() {
      return row;
    },
    read(into, count) {
      const n = Math.min(count, height - row);
      for (let r = 0; r < n; r++) for (let x = 0; x < width; x++) into.set(pixel(x, row + r), (r * width + x) * 4);
      row += n;
      return n;
    },
    finish: () => null,
  };
}

describe('a thumbnail reduced from rows', { timeout: 60_000 }, () => {
  it('is the mean of the pixels that fall on each of its pixels', () => {
    // 600 × 400 down to 300 × 200: every thumbnail pixel covers 2 × 2.
    const out = reduceRows(rowsOf(600, 400, (x, y) => [x % 2 ? 100 : 0, y % 2 ? 50 : 0, 7, 255]), thumbnailSize(600, 400));
    const mean = new Uint8ClampedArray(300 * 200 * 4);
    for (let i = 0; i < mean.length; i += 4) mean.set([50, 25, 7, 255], i);
    expect(out).toEqual(mean);
  });

  it('weights colours by alpha, so transparent pixels lend no colour', () => {
    const out = reduceRows(rowsOf(600, 600, (x) => (x % 2 ? [200, 100, 50, 64] : [0, 255, 0, 0])), thumbnailSize(600, 600));
    expect(Array.from(out.subarray(0, 4))).toEqual([200, 100, 50, 32]);
    const clear = reduceRows(rowsOf(4, 4, () => [9, 9, 9, 0]), thumbnailSize(4, 4));
    expect(Array.from(clear)).toEqual(new Array(64).fill(0));
  });

  it('keeps sides and order: the top-left corner stays top left, and a small picture is not enlarged', () => {
    const out = reduceRows(rowsOf(1000, 300, (x, y) => [x < 500 ? 255 : 0, y < 150 ? 255 : 0, 0, 255]), thumbnailSize(1000, 300));
    expect(thumbnailSize(1000, 300)).toMatchObject({ canvasWidth: 300, canvasHeight: 90 });
    const at = (x: number, y: number) => Array.from(out.subarray((y * 300 + x) * 4, (y * 300 + x) * 4 + 4));
    expect([at(0, 0), at(299, 0), at(0, 89), at(299, 89)]).toEqual([
      [255, 255, 0, 255],
      [0, 255, 0, 255],
      [255, 0, 0, 255],
      [0, 0, 0, 255],
    ]);
    const small = reduceRows(rowsOf(3, 2, (x, y) => [x, y, 0, 255]), thumbnailSize(3, 2));
    expect(Array.from(small)).toEqual([0, 0, 0, 255, 1, 0, 0, 255, 2, 0, 0, 255, 0, 1, 0, 255, 1, 1, 0, 255, 2, 1, 0, 255]);
  });

  it('covers a side that is truncated: the thumbnail of 1000 × 3 is 300 × 0 and empty', () => {
    expect(reduceRows(rowsOf(1000, 3, () => [1, 2, 3, 255]), thumbnailSize(1000, 3))).toHaveLength(0);
  });
});
