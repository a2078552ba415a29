// The blurred margin computed by our own code: what the web view draws for a black fill and an
// enlarged cover copy of the picture, each blurred by itself with a Gaussian of 40 pixels against a
// transparent surrounding and darkened to 0.8, with the colour layer at half its alpha over both.
//
// The blur leaves only low frequencies, so the picture's part is worked out once on a grid of cells
// many pixels wide and interpolated per pixel when rows are painted. What does have sharp detail is
// how each layer thins out toward its own edges; the layers are rectangles, so that thinning is a
// product of one factor per column and one per row, computed exactly at full resolution. The grid
// holds the blurred copy divided by its own thinning (a normalised blur), which stays smooth up to
// and across the edges, and the exact factors put the thinning back.
import type { MarginPainter, Rgba } from './framePixels';
import {
  BLUR_BRIGHTNESS,
  BLUR_ENLARGEMENT,
  BLUR_RADIUS,
  COLOR_LAYER_OPACITY,
  coverBox,
  enlargeBox,
  type FrameGeometry,
  type Rect,
} from '../imageProcessor';

interface Picture {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

/** Smallest grid cell, in frame pixels: fine enough that interpolation stays well within a level. */
const MIN_CELL = 16;
/**
 * Cells a grid may have before the cell grows (huge frames): some 13 MB a copy. Even 34-pixel cells
 * (a 460 MP frame) stay within 4 levels of the web view's blur.
 */
const MAX_CELLS = 400_000;
/** Gaussian taps reach this many standard deviations. */
const KERNEL_REACH = 3.5;

/** Error function (Abramowitz and Stegun 7.1.26, absolute error below 1.5e-7). */
export function erf(x: number): number {
  const sign = x < 0 ? -1 : 1;
  const ax = Math.abs(x);
  const t = 1 / (1 + 0.3275911 * ax);
  const poly = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
  return sign * (1 - poly * Math.exp(-ax * ax));
}

/**
 * For each of `count` pixels, the share of a Gaussian of `sigma` centred on the pixel's middle that
 * falls on [lo, hi): how much of a layer spanning [lo, hi) the blur leaves at that pixel.
 */
export function edgeFactors(count: number, lo: number, hi: number, sigma: number = BLUR_RADIUS): Float64Array {
  const out = new Float64Array(count);
  const scale = 1 / (sigma * Math.SQRT2);
  for (let i = 0; i < count; i++) {
    const c = i + 0.5;
    out[i] = Math.max(0, 0.5 * (erf((hi - c) * scale) - erf((lo - c) * scale)));
  }
  return out;
}

/** Sampled, normalised Gaussian of `sigma` (in cells), reaching KERNEL_REACH deviations. */
function gaussianKernel(sigma: number): Float64Array {
  const radius = Math.max(1, Math.ceil(KERNEL_REACH * sigma));
  const kernel = new Float64Array(2 * radius + 1);
  let sum = 0;
  for (let i = -radius; i <= radius; i++) {
    const v = Math.exp((-i * i) / (2 * sigma * sigma));
    kernel[i + radius] = v;
    sum += v;
  }
  for (let i = 0; i < kernel.length; i++) kernel[i] /= sum;
  return kernel;
}

/**
 * Where each source pixel of a scaled drawing lands on the grid. The drawing spans
 * [start, start + count·step) in frame pixels and is smoothed as the web view draws it: linear
 * between pixel centres, flat from the outermost centres to the edges. So pixel u weighs 1 at its
 * centre, falling to 0 at the neighbouring centres (the outermost ones staying 1 out to the edge),
 * and gives each cell the integral of that weight over the cell, divided by the cell's width.
 * Cells are `cell` pixels wide from `origin`, `cells` of them.
 */
interface Spans {
  first: Int32Array; // entries of pixel u: first[u] .. first[u + 1]
  cellOf: Int32Array;
  weight: Float64Array;
}

/** Integral over [a, b] of the weight that is 0 at `zero` and 1 a distance `step` further (either way). */
function rampIntegral(a: number, b: number, zero: number, step: number): number {
  return Math.abs((b - zero) ** 2 - (a - zero) ** 2) / (2 * step);
}

function spans(count: number, start: number, step: number, origin: number, cell: number, cells: number): Spans {
  const first = new Int32Array(count + 1);
  const cellOf: number[] = [];
  const weight: number[] = [];
  const gridEnd = origin + cells * cell;
  for (let u = 0; u < count; u++) {
    first[u] = cellOf.length;
    const centre = start + (u + 0.5) * step;
    const lo = Math.max(u === 0 ? start : centre - step, origin);
    const hi = Math.min(u === count - 1 ? start + count * step : centre + step, gridEnd);
    if (hi <= lo) continue;
    const c0 = Math.floor((lo - origin) / cell);
    const c1 = Math.min(cells - 1, Math.ceil((hi - origin) / cell) - 1);
    for (let c = c0; c <= c1; c++) {
      const a = Math.max(lo, origin + c * cell);
      const b = Math.min(hi, origin + (c + 1) * cell);
      if (b <= a) continue;
      let sum = 0;
      // Rising to the centre (flat for the first pixel), then falling (flat for the last).
      if (a < centre) {
        const end = Math.min(b, centre);
        sum += u === 0 ? end - a : rampIntegral(a, end, centre - step, step);
      }
      if (b > centre) {
        const begin = Math.max(a, centre);
        sum += u === count - 1 ? b - begin : rampIntegral(begin, b, centre + step, step);
      }
      cellOf.push(c);
      weight.push(sum / cell);
    }
  }
  first[count] = cellOf.length;
  return { first, cellOf: Int32Array.from(cellOf), weight: Float64Array.from(weight) };
}

/** The grid: columns and rows of cells of `cell` frame pixels, starting at (x0, y0). */
interface Grid {
  cell: number;
  x0: number;
  y0: number;
  nx: number;
  ny: number;
}

function makeGrid(width: number, height: number): Grid {
  const cell = Math.max(MIN_CELL, Math.ceil(Math.sqrt((width * height) / MAX_CELLS)));
  const sigma = BLUR_RADIUS / cell;
  // Room for the kernel's reach plus one cell for interpolation on every side of the frame.
  const pad = Math.ceil(KERNEL_REACH * sigma) + 1;
  return {
    cell,
    x0: -pad * cell,
    y0: -pad * cell,
    nx: Math.ceil(width / cell) + 2 * pad,
    ny: Math.ceil(height / cell) + 2 * pad,
  };
}

/** sums += weight × row, for a row already premultiplied. */
function addRow(sums: Float64Array, row: Float64Array, weight: number): void {
  for (let q = 0; q < sums.length; q++) sums[q] += weight * row[q];
}

/** sums += weight × the opaque row at data[p ..]: its colours are their own premultiplied values. */
function addOpaqueRow(sums: Float64Array, data: Uint8ClampedArray, p: number, weight: number): void {
  for (let q = 0; q < sums.length; q += 4) {
    sums[q] += weight * data[p + q];
    sums[q + 1] += weight * data[p + q + 1];
    sums[q + 2] += weight * data[p + q + 2];
    sums[q + 3] += weight;
  }
}

/**
 * The enlarged copy of the picture averaged over each cell, premultiplied: 4 values per cell. Source
 * rows are first summed into the grid row(s) they fall on, at the source's width, and each grid row
 * is then summed across into cells once: every source pixel costs one weighted add per grid row.
 */
function sampleCopy(picture: Picture, translucent: Uint8Array, copy: Rect, grid: Grid): Float64Array {
  const { width: w, height: h, data } = picture;
  const { cell, nx, ny } = grid;
  const cols = spans(w, copy.x, copy.width / w, grid.x0, cell, nx);
  const rows = spans(h, copy.y, copy.height / h, grid.y0, cell, ny);
  const out = new Float64Array(nx * ny * 4);
  const premultiplied = new Float64Array(w * 4);
  // Source-wide sums of the grid rows still receiving source rows.
  const open = new Map<number, Float64Array>();
  const spare: Float64Array[] = [];

  const flush = (j: number, sums: Float64Array): void => {
    const base = j * nx * 4;
    for (let u = 0; u < w; u++) {
      const q = u * 4;
      for (let e = cols.first[u]; e < cols.first[u + 1]; e++) {
        const wt = cols.weight[e];
        const i = base + cols.cellOf[e] * 4;
        out[i] += wt * sums[q];
        out[i + 1] += wt * sums[q + 1];
        out[i + 2] += wt * sums[q + 2];
        out[i + 3] += wt * sums[q + 3];
      }
    }
    sums.fill(0);
    spare.push(sums);
  };

  for (let v = 0; v < h; v++) {
    const e0 = rows.first[v];
    const e1 = rows.first[v + 1];
    if (e0 === e1) continue; // lands outside the grid
    for (const [j, sums] of open) {
      if (j < rows.cellOf[e0]) {
        flush(j, sums);
        open.delete(j);
      }
    }
    const p = v * w * 4;
    if (translucent[v]) {
      for (let q = 0; q < w * 4; q += 4) {
        const a = data[p + q + 3] / 255;
        premultiplied[q] = data[p + q] * a;
        premultiplied[q + 1] = data[p + q + 1] * a;
        premultiplied[q + 2] = data[p + q + 2] * a;
        premultiplied[q + 3] = a;
      }
    }
    for (let e = e0; e < e1; e++) {
      const j = rows.cellOf[e];
      const wt = rows.weight[e];
      let sums = open.get(j);
      if (!sums) {
        sums = spare.pop() ?? new Float64Array(w * 4);
        open.set(j, sums);
      }
      if (translucent[v]) addRow(sums, premultiplied, wt);
      else addOpaqueRow(sums, data, p, wt);
    }
  }
  for (const [j, sums] of open) flush(j, sums);
  return out;
}

/** Share of each cell along one axis that the span [lo, hi) covers. */
function coverage(cells: number, origin: number, cell: number, lo: number, hi: number): Float64Array {
  const out = new Float64Array(cells);
  for (let i = 0; i < cells; i++) {
    const a = Math.max(lo, origin + i * cell);
    const b = Math.min(hi, origin + (i + 1) * cell);
    out[i] = b > a ? (b - a) / cell : 0;
  }
  return out;
}

/** Blurs `values` (rows of `stride` numbers, `step` numbers per cell) along its rows, in place, zero outside. */
function blurAlong(values: Float64Array, rows: number, stride: number, step: number, kernel: Float64Array): void {
  const radius = (kernel.length - 1) >> 1;
  const row = new Float64Array(stride);
  for (let j = 0; j < rows; j++) {
    const base = j * stride;
    row.set(values.subarray(base, base + stride));
    values.fill(0, base, base + stride);
    for (let t = -radius; t <= radius; t++) {
      const k = kernel[t + radius];
      const shift = t * step;
      const q0 = Math.max(0, -shift);
      const q1 = Math.min(stride, stride - shift);
      for (let q = q0; q < q1; q++) values[base + q] += k * row[q + shift];
    }
  }
}

/** `values` blurred across the rows (each row `stride` numbers), zero outside. */
function blurAcross(values: Float64Array, rows: number, stride: number, kernel: Float64Array): Float64Array {
  const radius = (kernel.length - 1) >> 1;
  const out = new Float64Array(values.length);
  for (let j = 0; j < rows; j++) {
    const base = j * stride;
    for (let t = Math.max(-radius, -j); t <= Math.min(radius, rows - 1 - j); t++) {
      const k = kernel[t + radius];
      const src = (j + t) * stride;
      for (let q = 0; q < stride; q++) out[base + q] += k * values[src + q];
    }
  }
  return out;
}

/**
 * The blurred copy divided by its own blurred coverage (a normalised blur): 4 smooth values per cell,
 * premultiplied colour and alpha as the copy has them where it covers everything around.
 */
function normalisedBlur(picture: Picture, translucent: Uint8Array, copy: Rect, grid: Grid): Float64Array {
  const { nx, ny, cell } = grid;
  // Averaging over cells already spreads like a blur of variance cell²/12: take it off the kernel.
  const sigma = Math.sqrt(BLUR_RADIUS * BLUR_RADIUS - (cell * cell) / 12) / cell;
  const kernel = gaussianKernel(sigma);
  const sums = sampleCopy(picture, translucent, copy, grid);
  blurAlong(sums, ny, nx * 4, 4, kernel);
  const blurred = blurAcross(sums, ny, nx * 4, kernel);
  // The copy's coverage is a product of one share per column and one per row, and so is its blur.
  const coverX = coverage(nx, grid.x0, cell, copy.x, copy.x + copy.width);
  const coverY = coverage(ny, grid.y0, cell, copy.y, copy.y + copy.height);
  blurAlong(coverX, 1, nx, 1, kernel);
  blurAlong(coverY, 1, ny, 1, kernel);
  for (let j = 0; j < ny; j++) {
    for (let i = 0; i < nx; i++) {
      const cover = coverX[i] * coverY[j];
      const c = (j * nx + i) * 4;
      const scale = cover > 1e-12 ? 1 / cover : 0;
      blurred[c] *= scale;
      blurred[c + 1] *= scale;
      blurred[c + 2] *= scale;
      blurred[c + 3] *= scale;
    }
  }
  return blurred;
}

/** An edge factor this close to 1 counts as whole: it changes no colour by a thousandth of a level. */
const WHOLE = 1 - 1e-6;

/** The pixels [from, to) along one axis where every given edge factor is whole. */
function wholeRange(...factors: Float64Array[]): { from: number; to: number } {
  const count = factors[0].length;
  const whole = (x: number): boolean => factors.every((f) => f[x] >= WHOLE);
  let from = 0;
  while (from < count && !whole(from)) from++;
  let to = count;
  while (to > from && !whole(to - 1)) to--;
  return { from, to };
}

/** For each frame pixel along one axis: the grid cell left of (or above) its middle and the weight of the next. */
function interpolation(count: number, origin: number, cell: number): { index: Int32Array; frac: Float64Array } {
  const index = new Int32Array(count);
  const frac = new Float64Array(count);
  for (let x = 0; x < count; x++) {
    const g = (x + 0.5 - origin) / cell - 0.5;
    const i = Math.floor(g);
    index[x] = i;
    frac[x] = g - i;
  }
  return { index, frac };
}

/**
 * The least alpha of the normalised copy where the black fill thins out (the frame's outer rows and
 * columns; elsewhere the fill alone makes the margin opaque), over the grid cells painting reads
 * there: each pixel blends the cell pair around it. 1 for an opaque picture, up to rounding.
 */
function leastEdgeCopyAlpha(
  smooth: Float64Array,
  grid: Grid,
  cols: { index: Int32Array },
  rows: { index: Int32Array },
  fillX: Float64Array,
  fillY: Float64Array,
): number {
  /** Per cell along one axis: read by some pixel (1), by a pixel where the fill thins (2). */
  const cellsRead = (index: Int32Array, fill: Float64Array, cells: number): Uint8Array => {
    const read = new Uint8Array(cells);
    for (let p = 0; p < index.length; p++) {
      const mark = fill[p] < WHOLE ? 2 : 1;
      for (const c of [index[p], index[p] + 1]) read[c] = Math.max(read[c], mark);
    }
    return read;
  };
  const readX = cellsRead(cols.index, fillX, grid.nx);
  const readY = cellsRead(rows.index, fillY, grid.ny);
  let least = 1;
  for (let j = 0; j < grid.ny; j++) {
    if (!readY[j]) continue;
    for (let i = 0; i < grid.nx; i++) {
      if (readX[i] && (readX[i] === 2 || readY[j] === 2)) least = Math.min(least, smooth[(j * grid.nx + i) * 4 + 3]);
    }
  }
  return Math.max(0, least);
}

/**
 * An alpha this far above the rounding threshold of 254.5 is written as 255 whatever the last bits
 * of the arithmetic: the margin's alpha is decided before painting, not read from the pixels.
 */
const OPAQUE_ALPHA = 254.51 / 255;

/**
 * Whether every pixel of the margin comes out opaque. Its alpha grows with each edge factor and with
 * the copy's own alpha, and every edge factor is least at the frame's first or last pixel (each
 * layer is centred on the frame): so the least alpha lies in a corner, worked out from the geometry
 * and the copy's least alpha, before any row is painted.
 */
function everyPixelOpaque(layer: number, [fillX, fillY, copyX, copyY]: Float64Array[], copyAlpha: number): boolean {
  const keep = 1 - layer;
  const ends = (f: Float64Array): number[] => [0, f.length - 1];
  for (const x of ends(fillX)) {
    for (const y of ends(fillY)) {
      const copyA = copyAlpha * copyX[x] * copyY[y];
      const fillA = fillX[x] * fillY[y];
      if (layer + keep * (copyA + fillA * (1 - copyA)) < OPAQUE_ALPHA) return false;
    }
  }
  return true;
}

export function createBlurredBackground(
  picture: Picture,
  translucent: Uint8Array,
  frame: FrameGeometry,
  color: Rgba,
): MarginPainter {
  const { width, height } = frame;
  const copy = enlargeBox(coverBox(frame.cw, frame.ch, picture.width, picture.height), BLUR_ENLARGEMENT);
  const grid = makeGrid(width, height);
  const smooth = normalisedBlur(picture, translucent, copy, grid);

  // Exact thinning of each layer toward its edges: the black fill spans the frame, the copy its box.
  const fillX = edgeFactors(width, 0, width);
  const fillY = edgeFactors(height, 0, height);
  const copyX = edgeFactors(width, copy.x, copy.x + copy.width);
  const copyY = edgeFactors(height, copy.y, copy.y + copy.height);
  const cols = interpolation(width, grid.x0, grid.cell);
  const rows = interpolation(height, grid.y0, grid.cell);

  // Far from every edge both layers are whole: the margin is opaque, the tinted copy alone.
  const innerX = wholeRange(fillX, copyX);

  const layer = (COLOR_LAYER_OPACITY * color[3]) / 255;
  const keep = 1 - layer;
  const opaque = everyPixelOpaque(layer, [fillX, fillY, copyX, copyY], leastEdgeCopyAlpha(smooth, grid, cols, rows, fillX, fillY));
  const tintR = color[0] * layer;
  const tintG = color[1] * layer;
  const tintB = color[2] * layer;
  const dim = BLUR_BRIGHTNESS * keep;
  // The grid's row pair around the row being painted, blended for the columns it needs.
  const line = new Float64Array(grid.nx * 4);

  /** Pixels [x0, x1) of a row near an edge: copy over black fill, colour layer over both. */
  const paintNearEdge = (y: number, out: Uint8ClampedArray, offset: number, x0: number, x1: number): void => {
    const fy = fillY[y];
    const cy = copyY[y];
    for (let x = x0, o = offset + x0 * 4; x < x1; x++, o += 4) {
      const i = cols.index[x] * 4;
      const t = cols.frac[x];
      const cover = copyX[x] * cy;
      const copyA = (line[i + 3] + t * (line[i + 7] - line[i + 3])) * cover;
      const fillA = fillX[x] * fy;
      const alpha = layer + keep * (copyA + fillA * (1 - copyA));
      const scale = cover * dim;
      const straight = 1 / alpha;
      out[o] = (tintR + scale * (line[i] + t * (line[i + 4] - line[i]))) * straight;
      out[o + 1] = (tintG + scale * (line[i + 1] + t * (line[i + 5] - line[i + 1]))) * straight;
      out[o + 2] = (tintB + scale * (line[i + 2] + t * (line[i + 6] - line[i + 2]))) * straight;
      out[o + 3] = alpha * 255;
    }
  };

  /** Pixels [x0, x1) of a row where both layers are whole. */
  const paintInner = (out: Uint8ClampedArray, offset: number, x0: number, x1: number): void => {
    for (let x = x0, o = offset + x0 * 4; x < x1; x++, o += 4) {
      const i = cols.index[x] * 4;
      const t = cols.frac[x];
      out[o] = tintR + dim * (line[i] + t * (line[i + 4] - line[i]));
      out[o + 1] = tintG + dim * (line[i + 1] + t * (line[i + 5] - line[i + 1]));
      out[o + 2] = tintB + dim * (line[i + 2] + t * (line[i + 6] - line[i + 2]));
      out[o + 3] = 255;
    }
  };

  return {
    opaque,
    paintRow(y: number, out: Uint8ClampedArray, offset: number, x0: number, x1: number): void {
      if (x1 <= x0) return;
      const a = rows.index[y] * grid.nx * 4;
      const b = a + grid.nx * 4;
      const ty = rows.frac[y];
      for (let i = cols.index[x0] * 4, end = (cols.index[x1 - 1] + 2) * 4; i < end; i++) {
        line[i] = smooth[a + i] + ty * (smooth[b + i] - smooth[a + i]);
      }
      if (fillY[y] < WHOLE || copyY[y] < WHOLE) {
        paintNearEdge(y, out, offset, x0, x1);
        return;
      }
      const from = Math.min(Math.max(innerX.from, x0), x1);
      const to = Math.max(Math.min(innerX.to, x1), from);
      paintNearEdge(y, out, offset, x0, from);
      paintInner(out, offset, from, to);
      paintNearEdge(y, out, offset, to, x1);
    },
  };
}
