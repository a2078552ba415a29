import { describe, expect, it } from 'vitest';
import { orientationTransform } from './jpegOrientation';
import { orientPixels } from './orientPixels';

/** A 3 × 2 picture whose every pixel is its own number (in the first byte). */
function numbered(width: number, height: number): Uint8Array {
  const data = new Uint8Array(width * height * 4);
  for (let i = 0; i < width * height; i++) data.set([i, 0, 0, 255], i * 4);
  return data;
}

describe('orientPixels', () => {
  it.each([1, 2, 3, 4, 5, 6, 7, 8])('moves every pixel where the orientation %i transform draws it', (orientation) => {
    const [width, height] = [3, 2];
    const out = new Uint8Array(width * height * 4);
    const shown = orientPixels(numbered(width, height), width, height, orientation, out);
    expect(shown).toEqual(orientation >= 5 ? { width: 2, height: 3 } : { width: 3, height: 2 });
    const [a, b, c, d, e, f] = orientationTransform(orientation, shown.width, shown.height);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const sx = Math.floor(a * (x + 0.5) + c * (y + 0.5) + e);
        const sy = Math.floor(b * (x + 0.5) + d * (y + 0.5) + f);
        expect(out[(sy * shown.width + sx) * 4]).toBe(y * width + x);
        expect(out[(sy * shown.width + sx) * 4 + 3]).toBe(255);
      }
    }
  });

  it('turns a quarter clockwise for orientation 6: the bottom-left pixel comes to the top left', () => {
    const out = new Uint8Array(6 * 4);
    orientPixels(numbered(3, 2), 3, 2, 6, out);
    expect(Array.from({ length: 6 }, (_, i) => out[i * 4])).toEqual([3, 0, 4, 1, 5, 2]);
  });
});
