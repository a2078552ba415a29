// Turning decoded pixels as a JPEG file's EXIF orientation says, pixel for pixel: the web view
// shows a turned file the same way, every stored pixel moved to its place, none blended.
import { orientationTransform, swapsSides } from './jpegOrientation';

/**
 * The RGBA pixels of a `width` × `height` picture as stored, moved to where `orientation` (1 to 8)
 * shows them, into `out` (same length); returns the shown size.
 */
export function orientPixels(
  stored: Uint8Array | Uint8ClampedArray,
  width: number,
  height: number,
  orientation: number,
  out: Uint8Array | Uint8ClampedArray,
): { width: number; height: number } {
  const swap = swapsSides(orientation);
  const shownWidth = swap ? height : width;
  const shownHeight = swap ? width : height;
  // The shown pixel of stored pixel (x, y) is where the transform puts its centre.
  const [a, b, c, d, e, f] = orientationTransform(orientation, shownWidth, shownHeight);
  const from = new Uint32Array(stored.buffer, stored.byteOffset, width * height);
  const to = new Uint32Array(out.buffer, out.byteOffset, width * height);
  // Moving one pixel to the right of the stored picture moves its shown place by (a, b).
  const step = b * shownWidth + a;
  for (let y = 0; y < height; y++) {
    const shownX = a * 0.5 + c * (y + 0.5) + e - 0.5;
    const shownY = b * 0.5 + d * (y + 0.5) + f - 0.5;
    let at = shownY * shownWidth + shownX;
    const row = y * width;
    for (let x = 0; x < width; x++, at += step) to[at] = from[row + x];
  }
  return { width: shownWidth, height: shownHeight };
}
