// A picture brought down to its thumbnail and turned as its EXIF orientation says, in one pass and
// without a canvas: each thumbnail pixel is the mean of the part of the picture it covers, partly
// covered pixels weighted by how much of them it covers.
import { swapsSides } from '../picture/jpegOrientation';
import type { ThumbnailSize } from './thumbnail';

/**
 * How one side of the stored picture is divided among the thumbnail's pixels along the side it is
 * shown on: for each of `count` thumbnail pixels, the stored pixels it covers (`first`, and as many
 * as it has weights) and their weights, which add up to 1.
 */
interface Cells {
  first: Int32Array;
  /** Where each thumbnail pixel's weights start in `weights`; one more entry for the end. */
  offsets: Int32Array;
  weights: Float32Array;
}

/**
 * `stored` pixels along a side shown `drawn` thumbnail pixels long (unrounded), of which the first
 * `count` are kept; `reversed` when the orientation shows the side the other way round.
 */
function cells(stored: number, drawn: number, count: number, reversed: boolean): Cells {
  const first = new Int32Array(count);
  const offsets = new Int32Array(count + 1);
  const weights: number[] = [];
  const step = stored / drawn;
  for (let n = 0; n < count; n++) {
    const near = n * step;
    const far = Math.min(stored, (n + 1) * step);
    const [start, end] = reversed ? [stored - far, stored - near] : [near, far];
    const from = Math.floor(start);
    first[n] = from;
    offsets[n] = weights.length;
    const total = end - start;
    for (let i = from; i < end; i++) weights.push((Math.min(i + 1, end) - Math.max(i, start)) / total);
  }
  offsets[count] = weights.length;
  return { first, offsets, weights: Float32Array.from(weights) };
}

/**
 * The thumbnail (`size.canvasWidth` × `size.canvasHeight`, opaque RGBA) of the `width` × `height`
 * stored picture `rgba` (straight RGBA, alpha left out), shown as EXIF `orientation` (1 to 8) says
 * and drawn at `size.width` × `size.height`: as the page draws a picture on a canvas of the
 * thumbnail's size, the drawing's part beyond the canvas's whole pixels is cut off.
 */
export function shrinkPicture(
  rgba: Uint8Array | Uint8ClampedArray,
  width: number,
  height: number,
  orientation: number,
  size: ThumbnailSize,
): Uint8ClampedArray<ArrayBuffer> {
  const { canvasWidth, canvasHeight } = size;
  const out = new Uint8ClampedArray(canvasWidth * canvasHeight * 4);
  if (canvasWidth === 0 || canvasHeight === 0) return out;
  if (rgba.length < width * height * 4) throw new RangeError(`${width} × ${height} RGBA pixels take ${width * height * 4} bytes, not ${rgba.length}`);
  const swap = swapsSides(orientation);
  // Which stored side each shown side comes from, and whether it is shown reversed.
  const across = swap
    ? cells(width, size.height, canvasHeight, orientation === 7 || orientation === 8)
    : cells(width, size.width, canvasWidth, orientation === 2 || orientation === 3);
  const down = swap
    ? cells(height, size.width, canvasWidth, orientation === 6 || orientation === 7)
    : cells(height, size.height, canvasHeight, orientation === 3 || orientation === 4);
  const columns = across.first.length;
  const rows = down.first.length;
  // First each stored row is reduced across, then the reduced rows down.
  const reduced = new Float32Array(height * columns * 3);
  for (let y = 0; y < height; y++) {
    const source = y * width * 4;
    const target = y * columns * 3;
    for (let n = 0; n < columns; n++) {
      let r = 0;
      let g = 0;
      let b = 0;
      let at = source + across.first[n] * 4;
      for (let k = across.offsets[n]; k < across.offsets[n + 1]; k++, at += 4) {
        const w = across.weights[k];
        r += rgba[at] * w;
        g += rgba[at + 1] * w;
        b += rgba[at + 2] * w;
      }
      reduced[target + n * 3] = r;
      reduced[target + n * 3 + 1] = g;
      reduced[target + n * 3 + 2] = b;
    }
  }
  for (let m = 0; m < rows; m++) {
    for (let n = 0; n < columns; n++) {
      let r = 0;
      let g = 0;
      let b = 0;
      let at = (down.first[m] * columns + n) * 3;
      for (let k = down.offsets[m]; k < down.offsets[m + 1]; k++, at += columns * 3) {
        const w = down.weights[k];
        r += reduced[at] * w;
        g += reduced[at + 1] * w;
        b += reduced[at + 2] * w;
      }
      // Stored column cell n and row cell m are shown at (n, m), or at (m, n) on a turned side.
      const target = ((swap ? n * canvasWidth + m : m * canvasWidth + n)) * 4;
      out[target] = r;
      out[target + 1] = g;
      out[target + 2] = b;
      out[target + 3] = 255;
    }
  }
  return out;
}
