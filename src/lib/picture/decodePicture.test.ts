import { describe, expect, it } from 'vitest';
import { allocatePixels, MEMORY_HEADROOM, outOfMemory, PictureTooLarge, refuseBeyondMemory } from './decodePicture';

describe('pixels that do not fit in memory', () => {
  it('fail with an error that names the size', () => {
    // Far beyond any typed array: the allocation itself is refused.
    expect(() => allocatePixels('framed picture', 400_000, 400_000)).toThrowError(
      new Error('Not enough memory for the framed picture of 400000 × 400000 pixels (610352 MB)'),
    );
  });

  it('are allocated as RGBA when they fit', () => {
    expect(allocatePixels('picture', 3, 2)).toHaveLength(24);
  });

  it('round the megabytes up', () => {
    expect(outOfMemory('picture', 1, 1, 4).message).toBe('Not enough memory for the picture of 1 × 1 pixels (1 MB)');
  });
});

describe('a picture whose decoding would not fit in the free memory', () => {
  const MIB = 1024 * 1024;
  it.each([
    // width, height, copies, free bytes, refused
    [1000, 1000, 1, null, false],
    [1000, 1000, 1, undefined, false],
    [1000, 1000, 1, MEMORY_HEADROOM + 4_000_000, false],
    [1000, 1000, 1, MEMORY_HEADROOM + 3_999_999, true],
    [1000, 1000, 4.5, MEMORY_HEADROOM + 17_999_999, true],
    [20_000, 20_000, 1, 8192 * MIB, false],
    [20_000, 20_000, 1, 1600 * MIB, true],
    [20_000, 20_000, 4.5, 6144 * MIB, true],
  ])('%i × %i with %d copies and %s bytes free: refused %s', (width, height, copies, free, refused) => {
    const judge = () => refuseBeyondMemory(width, height, copies, free);
    if (refused) {
      expect(judge).toThrowError(`Not enough memory for the picture of ${width} × ${height} pixels (${Math.ceil((width * height * 4) / MIB)} MB)`);
      expect(judge).toThrowError(PictureTooLarge);
    } else {
      expect(judge).not.toThrow();
    }
  });
});
