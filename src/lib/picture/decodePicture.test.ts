import { describe, expect, it } from 'vitest';
import { allocatePixels, outOfMemory } from './decodePicture';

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
