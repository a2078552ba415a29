// A thumbnail made from a picture's rows as they are decoded, so that no full-size copy of the
// picture is ever held: for pictures too large to decode whole without straining the machine.
import type { PictureRows } from '../picture/pictureRows';
import type { ThumbnailSize } from './thumbnail';

/** Rows read from the decoder at a time. */
const ROWS_PER_READ = 16;

/**
 * Reads every row of `rows` and gives the thumbnail's pixels (straight RGBA, `canvasWidth ×
 * canvasHeight`): the picture is laid over the thumbnail drawn at `width × height`, as the page
 * draws it, and each thumbnail pixel is the mean of the picture's pixels whose centres fall on it,
 * weighted by their alpha so that transparent pixels lend it no colour. Pixels past the truncated
 * canvas are left out, as the page's drawing clips them.
 */
export function reduceRows(rows: PictureRows, size: ThumbnailSize): Uint8ClampedArray<ArrayBuffer> {
  const { width, height } = rows;
  const outWidth = size.canvasWidth;
  const outHeight = size.canvasHeight;
  const out = new Uint8ClampedArray(outWidth * outHeight * 4);
  if (outWidth === 0 || outHeight === 0) return out;
  const columns = new Int32Array(width);
  for (let x = 0; x < width; x++) columns[x] = Math.floor(((x + 0.5) * size.width) / width);
  // Per thumbnail column: alpha-weighted red, green, blue, the alpha sum and the pixel count.
  const sums = new Float64Array(outWidth * 5);
  let sumRow = -1;
  const flush = () => {
    if (sumRow < 0 || sumRow >= outHeight) return;
    for (let i = 0; i < outWidth; i++) {
      const at = (sumRow * outWidth + i) * 4;
      const [r, g, b, a, n] = sums.subarray(i * 5, i * 5 + 5);
      if (n === 0 || a === 0) {
        out.fill(0, at, at + 4);
        continue;
      }
      out[at] = Math.round(r / a);
      out[at + 1] = Math.round(g / a);
      out[at + 2] = Math.round(b / a);
      out[at + 3] = Math.round(a / n);
    }
    sums.fill(0);
  };
  const strip = new Uint8Array(width * 4 * ROWS_PER_READ);
  while (rows.row < height) {
    const first = rows.row;
    const got = rows.read(strip, Math.min(ROWS_PER_READ, height - first));
    if (got === 0) throw new Error('The picture ended before its last row');
    for (let r = 0; r < got; r++) {
      const target = Math.floor(((first + r + 0.5) * size.height) / height);
      if (target !== sumRow) {
        flush();
        sumRow = target;
      }
      if (target >= outHeight) continue;
      const base = r * width * 4;
      for (let x = 0; x < width; x++) {
        const column = columns[x];
        if (column >= outWidth) continue;
        const at = base + x * 4;
        const alpha = strip[at + 3];
        const sum = column * 5;
        sums[sum] += strip[at] * alpha;
        sums[sum + 1] += strip[at + 1] * alpha;
        sums[sum + 2] += strip[at + 2] * alpha;
        sums[sum + 3] += alpha;
        sums[sum + 4] += 1;
      }
    }
  }
  flush();
  return out;
}
