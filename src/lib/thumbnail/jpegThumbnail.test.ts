import { describe, expect, it } from 'vitest';
import { thumbnailScale } from './jpegThumbnail';

describe('thumbnailScale', () => {
  it.each([
    ['a 13 MP photograph', 4160, 3120, 300, 225, 8],
    ['the same on its side', 3120, 4160, 225, 300, 8],
    ['just enough at 1/8 (sides rounded up)', 2393, 1600, 300, 200, 8],
    ['one pixel short at 1/8', 2392, 1600, 300, 200, 4],
    ['1/4', 1300, 900, 300, 207.69, 4],
    ['1/2', 700, 451, 300, 193.29, 2],
    ['a picture less than twice the thumbnail', 599, 400, 300, 200.33, 1],
    ['a picture no larger than its thumbnail', 200, 100, 200, 100, 1],
    ['a thin picture, limited by its short side', 5000, 40, 300, 2.4, 8],
    ['a panorama whose short side is small', 19000, 1500, 300, 23.68, 8],
  ])('%s', (_name, width, height, drawnWidth, drawnHeight, scale) => {
    expect(thumbnailScale(width, height, drawnWidth, drawnHeight)).toBe(scale);
  });
});
