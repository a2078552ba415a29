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
import type { MarginPainter, Rgba, RowFedMargin } from './framePixels';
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

/**
 * sums += weight × the colours of the opaque row at data[p ..], which are their own premultiplied
 * values; its alpha, 1 throughout, is summed by the caller.
 */
function addOpaqueColours(sums: Float64Array, data: Uint8ClampedArray, p: number, weight: number): void {
  for (let q = 0; q < sums.length; q += 4) {
    sums[q] += weight * data[p + q];
    sums[q + 1] += weight * data[p + q + 1];
    sums[q + 2] += weight * data[p + q + 2];
  }
}

/** addOpaqueColours into two sums at once, each pixel read once. */
function addOpaqueColoursTwice(a: Float64Array, weightA: number, b: Float64Array, weightB: number, data: Uint8ClampedArray, p: number): void {
  for (let q = 0; q < a.length; q += 4) {
    const red = data[p + q];
    const green = data[p + q + 1];
    const blue = data[p + q + 2];
    a[q] += weightA * red;
    a[q + 1] += weightA * green;
    a[q + 2] += weightA * blue;
    b[q] += weightB * red;
    b[q + 1] += weightB * green;
    b[q + 2] += weightB * blue;
  }
}

/**
 * A grid row's source-wide sums while it still receives rows. While every row it received was
 * opaque, every pixel's alpha sum is the same, `alpha`, and is kept once, not per pixel.
 */
interface OpenRow {
  sums: Float64Array;
  uniform: boolean;
  alpha: number;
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

/**
 * Blurs `values` (rows of `stride` numbers, `step` numbers per cell) along its rows, in place, zero
 * outside; `row` is room for one row.
 */
function blurAlong(values: Float64Array, rows: number, stride: number, step: number, kernel: Float64Array, row: Float64Array = new Float64Array(stride)): void {
  const radius = (kernel.length - 1) >> 1;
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

/** Row j of `values` (`rows` rows of `stride` numbers) blurred across the rows, zero outside, added into out[j ..]. */
function blurAcrossRow(values: Float64Array, rows: number, stride: number, kernel: Float64Array, j: number, out: Float64Array): void {
  const radius = (kernel.length - 1) >> 1;
  const base = j * stride;
  for (let t = Math.max(-radius, -j); t <= Math.min(radius, rows - 1 - j); t++) {
    const k = kernel[t + radius];
    const src = (j + t) * stride;
    for (let q = 0; q < stride; q++) out[base + q] += k * values[src + q];
  }
}

/** `values` blurred across the rows (each row `stride` numbers), zero outside. */
function blurAcross(values: Float64Array, rows: number, stride: number, kernel: Float64Array): Float64Array {
  const out = new Float64Array(values.length);
  for (let j = 0; j < rows; j++) blurAcrossRow(values, rows, stride, kernel, j, out);
  return out;
}

/**
 * Divides row j of the blurred copy (`step` numbers per cell) by the blurred coverage there: a
 * normalised blur, as the copy has its values where it covers everything around.
 */
function normaliseRow(blurred: Float64Array, nx: number, step: number, coverX: Float64Array, coverY: Float64Array, j: number): void {
  for (let i = 0; i < nx; i++) {
    const cover = coverX[i] * coverY[j];
    const c = (j * nx + i) * step;
    const scale = cover > 1e-12 ? 1 / cover : 0;
    for (let s = 0; s < step; s++) blurred[c + s] *= scale;
  }
}

/**
 * What blurring the copy of a picture into a frame takes, worked out from the sizes alone: the
 * grid, the kernel, where each source pixel lands on the grid and the copy's blurred coverage.
 */
export interface BlurPlan {
  grid: Grid;
  copy: Rect;
  kernel: Float64Array;
  /** Cells the kernel reaches either way. */
  radius: number;
  cols: Spans;
  rows: Spans;
  /** The copy's coverage of each column and row of cells, blurred: its blur is their product. */
  coverX: Float64Array;
  coverY: Float64Array;
  /** Per grid row j: how many source rows must be sampled before rows 0 .. j of the grid are whole. */
  sourceRowsFor: Int32Array;
}

export function planBlur(sourceWidth: number, sourceHeight: number, frame: FrameGeometry): BlurPlan {
  const copy = enlargeBox(coverBox(frame.cw, frame.ch, sourceWidth, sourceHeight), BLUR_ENLARGEMENT);
  const grid = makeGrid(frame.width, frame.height);
  const { nx, ny, cell } = grid;
  // Averaging over cells already spreads like a blur of variance cell²/12: take it off the kernel.
  const sigma = Math.sqrt(BLUR_RADIUS * BLUR_RADIUS - (cell * cell) / 12) / cell;
  const kernel = gaussianKernel(sigma);
  const cols = spans(sourceWidth, copy.x, copy.width / sourceWidth, grid.x0, cell, nx);
  const rows = spans(sourceHeight, copy.y, copy.height / sourceHeight, grid.y0, cell, ny);
  const coverX = coverage(nx, grid.x0, cell, copy.x, copy.x + copy.width);
  const coverY = coverage(ny, grid.y0, cell, copy.y, copy.y + copy.height);
  blurAlong(coverX, 1, nx, 1, kernel);
  blurAlong(coverY, 1, ny, 1, kernel);
  const sourceRowsFor = new Int32Array(ny);
  for (let v = 0; v < sourceHeight; v++) {
    for (let e = rows.first[v]; e < rows.first[v + 1]; e++) sourceRowsFor[rows.cellOf[e]] = v + 1;
  }
  for (let j = 1; j < ny; j++) sourceRowsFor[j] = Math.max(sourceRowsFor[j], sourceRowsFor[j - 1]);
  return { grid, copy, kernel, radius: (kernel.length - 1) >> 1, cols, rows, coverX, coverY, sourceRowsFor };
}

/**
 * The enlarged copy of the picture averaged over each cell, blurred, and divided by its own blurred
 * coverage (a normalised blur): 4 smooth values per cell, premultiplied colour and alpha as the copy
 * has them where it covers everything around. Made from the picture's rows as they are given, top
 * to bottom: each grid row is blurred as soon as the rows it gathers from are in, so the first rows
 * of the result are ready long before the picture's last row.
 *
 * Source rows are first summed into the grid row(s) they fall on, at the source's width, and each
 * grid row is then summed across into cells once: every source pixel costs one weighted add per
 * grid row.
 */
export class BlurredCopy {
  /** The result, row by row of cells; rows [0, ready) are done. */
  readonly smooth: Float64Array;
  ready = 0;
  private given = 0;
  /** Leading grid rows whole and blurred along. */
  private sampled = 0;
  /** The copy averaged over each cell, then blurred along the grid's rows. */
  private readonly cells: Float64Array;
  /** Source-wide sums of the grid rows still receiving source rows. */
  private readonly open = new Map<number, OpenRow>();
  private readonly spare: OpenRow[] = [];
  /** The open rows the row being given falls on. */
  private readonly targets: OpenRow[] = [];
  private readonly premultiplied: Float64Array;
  private readonly scratch: Float64Array;

  constructor(
    private readonly plan: BlurPlan,
    private readonly sourceWidth: number,
    private readonly sourceHeight: number,
  ) {
    const { nx, ny } = plan.grid;
    this.cells = new Float64Array(nx * ny * 4);
    this.smooth = new Float64Array(nx * ny * 4);
    this.premultiplied = new Float64Array(sourceWidth * 4);
    this.scratch = new Float64Array(nx * 4);
  }

  /** Gives the next source row, straight RGBA at data[p ..]; `translucent` when any pixel of it is. */
  addRow(data: Uint8ClampedArray, p: number, translucent: boolean): void {
    const { rows } = this.plan;
    const w = this.sourceWidth;
    const v = this.given;
    if (v >= this.sourceHeight) throw new RangeError(`The picture has only ${this.sourceHeight} rows`);
    const e0 = rows.first[v];
    const e1 = rows.first[v + 1];
    if (e0 !== e1 && translucent) {
      const premultiplied = this.premultiplied;
      for (let q = 0; q < w * 4; q += 4) {
        const a = data[p + q + 3] / 255;
        premultiplied[q] = data[p + q] * a;
        premultiplied[q + 1] = data[p + q + 1] * a;
        premultiplied[q + 2] = data[p + q + 2] * a;
        premultiplied[q + 3] = a;
      }
    }
    const targets = this.targets;
    targets.length = 0;
    for (let e = e0; e < e1; e++) {
      const j = rows.cellOf[e];
      let row = this.open.get(j);
      if (!row) {
        row = this.spare.pop() ?? { sums: new Float64Array(w * 4), uniform: true, alpha: 0 };
        this.open.set(j, row);
      }
      targets.push(row);
    }
    if (translucent) {
      for (let e = e0; e < e1; e++) {
        const row = targets[e - e0];
        if (row.uniform) {
          // From here on the pixels' alpha sums part: each starts from the sum so far.
          for (let q = 3; q < row.sums.length; q += 4) row.sums[q] = row.alpha;
          row.uniform = false;
        }
        addRow(row.sums, this.premultiplied, rows.weight[e]);
      }
    } else {
      for (let e = e0; e < e1; e++) {
        const row = targets[e - e0];
        const wt = rows.weight[e];
        if (row.uniform) row.alpha += wt;
        else for (let q = 3; q < row.sums.length; q += 4) row.sums[q] += wt;
      }
      if (e1 - e0 === 2) addOpaqueColoursTwice(targets[0].sums, rows.weight[e0], targets[1].sums, rows.weight[e0 + 1], data, p);
      else for (let e = e0; e < e1; e++) addOpaqueColours(targets[e - e0].sums, data, p, rows.weight[e]);
    }
    this.given = v + 1;
    this.advance();
  }

  /** Finishes the grid rows whose source rows are all in, and the result's rows they complete. */
  private advance(): void {
    const { grid, radius, sourceRowsFor } = this.plan;
    const { nx, ny } = grid;
    const stride = nx * 4;
    while (this.sampled < ny && sourceRowsFor[this.sampled] <= this.given) {
      const j = this.sampled;
      const row = this.open.get(j);
      if (row) {
        this.flush(j, row);
        this.open.delete(j);
      }
      blurAlong(this.cells.subarray(j * stride, (j + 1) * stride), 1, stride, 4, this.plan.kernel, this.scratch);
      this.sampled = j + 1;
    }
    while (this.ready < ny && (this.ready + radius < this.sampled || this.sampled === ny)) {
      const j = this.ready;
      blurAcrossRow(this.cells, ny, stride, this.plan.kernel, j, this.smooth);
      normaliseRow(this.smooth, nx, 4, this.plan.coverX, this.plan.coverY, j);
      this.ready = j + 1;
    }
  }

  /** Sums grid row j's source-wide sums across into its cells. */
  private flush(j: number, row: OpenRow): void {
    const { cols, grid } = this.plan;
    const { sums, uniform, alpha } = row;
    const out = this.cells;
    const base = j * grid.nx * 4;
    for (let u = 0; u < this.sourceWidth; u++) {
      const q = u * 4;
      const a = uniform ? alpha : sums[q + 3];
      for (let e = cols.first[u]; e < cols.first[u + 1]; e++) {
        const wt = cols.weight[e];
        const i = base + cols.cellOf[e] * 4;
        out[i] += wt * sums[q];
        out[i + 1] += wt * sums[q + 1];
        out[i + 2] += wt * sums[q + 2];
        out[i + 3] += wt * a;
      }
    }
    sums.fill(0);
    row.uniform = true;
    row.alpha = 0;
    this.spare.push(row);
  }

}

/**
 * The normalised blur's alpha, one value per cell, of a picture whose every pixel is opaque: the
 * copy's alpha then depends on the sizes alone, and comes out as BlurredCopy works it out, the very
 * same sums in the same order, so that it can be known before any row is decoded.
 */
export function opaqueCopyAlpha(plan: BlurPlan, sourceWidth: number, sourceHeight: number): Float64Array {
  const { cols, rows, grid, kernel } = plan;
  const { nx, ny } = grid;
  // Each grid row's sum of the weights of the rows it gathers, which every one of its pixels has.
  const weights = new Float64Array(ny);
  const gathers = new Uint8Array(ny);
  for (let v = 0; v < sourceHeight; v++) {
    for (let e = rows.first[v]; e < rows.first[v + 1]; e++) {
      weights[rows.cellOf[e]] += rows.weight[e];
      gathers[rows.cellOf[e]] = 1;
    }
  }
  const sums = new Float64Array(nx * ny);
  for (let j = 0; j < ny; j++) {
    if (!gathers[j]) continue;
    const base = j * nx;
    const sum = weights[j];
    for (let u = 0; u < sourceWidth; u++) {
      for (let e = cols.first[u]; e < cols.first[u + 1]; e++) sums[base + cols.cellOf[e]] += cols.weight[e] * sum;
    }
  }
  blurAlong(sums, ny, nx, 1, kernel);
  const alpha = blurAcross(sums, ny, nx, kernel);
  for (let j = 0; j < ny; j++) normaliseRow(alpha, nx, 1, plan.coverX, plan.coverY, j);
  return alpha;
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
  alpha: { values: Float64Array; step: number },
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
      if (readX[i] && (readX[i] === 2 || readY[j] === 2)) least = Math.min(least, alpha.values[(j * grid.nx + i + 1) * alpha.step - 1]);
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

/**
 * What painting a row of the blurred margin reads: the colour layer's share (`layer`, the tint it
 * adds, what it leaves of the layers below, `keep`, and of the copy's colour, `dim`), the edge
 * factors across the frame, each pixel's grid cell and weight of the next, and the grid's row
 * pair around the row, blended (`line`).
 */
interface Layers {
  layer: number;
  keep: number;
  dim: number;
  tint: number[];
  fillX: Float64Array;
  copyX: Float64Array;
  index: Int32Array;
  frac: Float64Array;
  line: Float64Array;
}

/** line[i0 .. end) = the rows of `smooth` at a and b, weighted 1 − t and t. */
function blendRows(smooth: Float64Array, a: number, b: number, t: number, line: Float64Array, i0: number, end: number): void {
  for (let i = i0; i < end; i++) line[i] = smooth[a + i] + t * (smooth[b + i] - smooth[a + i]);
}

/**
 * Pixels [x0, x1) of a row near an edge, whose fill and copy factors are `fy` and `cy`: copy over
 * black fill, colour layer over both. The hot loops read locals only, which every engine keeps in
 * registers.
 */
function paintNearEdge(layers: Layers, fy: number, cy: number, out: Uint8ClampedArray, offset: number, x0: number, x1: number): void {
  const { layer, keep, dim, fillX, copyX, index, frac, line } = layers;
  const [tintR, tintG, tintB] = layers.tint;
  for (let x = x0, o = offset + x0 * 4; x < x1; x++, o += 4) {
    const i = index[x] * 4;
    const t = frac[x];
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
}

/** Pixels [x0, x1) of a row where both layers are whole. */
function paintInner(layers: Layers, out: Uint8ClampedArray, offset: number, x0: number, x1: number): void {
  const { dim, index, frac, line } = layers;
  const [tintR, tintG, tintB] = layers.tint;
  for (let x = x0, o = offset + x0 * 4; x < x1; x++, o += 4) {
    const i = index[x] * 4;
    const t = frac[x];
    out[o] = tintR + dim * (line[i] + t * (line[i + 4] - line[i]));
    out[o + 1] = tintG + dim * (line[i + 1] + t * (line[i + 5] - line[i + 1]));
    out[o + 2] = tintB + dim * (line[i + 2] + t * (line[i + 6] - line[i + 2]));
    out[o + 3] = 255;
  }
}

/** The margin's painter, reading the rows of `blurred` made so far; `copyAlpha` is the copy's alpha per cell. */
function blurredMargin(
  plan: BlurPlan,
  blurred: BlurredCopy,
  copyAlpha: { values: Float64Array; step: number },
  frame: FrameGeometry,
  color: Rgba,
): MarginPainter & { rowsNeeded(y: number): number } {
  const { width, height } = frame;
  const { copy, grid } = plan;
  const smooth = blurred.smooth;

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
  const opaque = everyPixelOpaque(layer, [fillX, fillY, copyX, copyY], leastEdgeCopyAlpha(copyAlpha, grid, cols, rows, fillX, fillY));
  const dim = BLUR_BRIGHTNESS * keep;
  // The grid's row pair around the row being painted, blended for the columns it needs.
  const line = new Float64Array(grid.nx * 4);

  const tint = [color[0] * layer, color[1] * layer, color[2] * layer];
  const layers: Layers = { layer, keep, dim, tint, fillX, copyX, index: cols.index, frac: cols.frac, line };

  return {
    opaque,
    rowsNeeded(y: number): number {
      // The grid row below the frame row, and the rows the kernel gathers from beyond it.
      return plan.sourceRowsFor[Math.min(grid.ny - 1, rows.index[y] + 1 + plan.radius)];
    },
    paintRow(y: number, out: Uint8ClampedArray, offset: number, x0: number, x1: number): void {
      if (x1 <= x0) return;
      if (rows.index[y] + 1 >= blurred.ready) throw new Error(`The blurred margin of row ${y} needs picture rows not given yet`);
      const a = rows.index[y] * grid.nx * 4;
      blendRows(smooth, a, a + grid.nx * 4, rows.frac[y], line, cols.index[x0] * 4, (cols.index[x1 - 1] + 2) * 4);
      const fy = fillY[y];
      const cy = copyY[y];
      if (fy < WHOLE || cy < WHOLE) {
        paintNearEdge(layers, fy, cy, out, offset, x0, x1);
        return;
      }
      const from = Math.min(Math.max(innerX.from, x0), x1);
      const to = Math.max(Math.min(innerX.to, x1), from);
      paintNearEdge(layers, fy, cy, out, offset, x0, from);
      paintInner(layers, out, offset, from, to);
      paintNearEdge(layers, fy, cy, out, offset, to, x1);
    },
  };
}

/** The blurred margin of a picture at hand, whole. */
export function createBlurredBackground(
  picture: Picture,
  translucent: Uint8Array,
  frame: FrameGeometry,
  color: Rgba,
): MarginPainter {
  const { width: w, height: h, data } = picture;
  const plan = planBlur(w, h, frame);
  const blurred = new BlurredCopy(plan, w, h);
  for (let v = 0; v < h; v++) blurred.addRow(data, v * w * 4, translucent[v] === 1);
  return blurredMargin(plan, blurred, { values: blurred.smooth, step: 4 }, frame, color);
}

/**
 * The blurred margin of a picture whose every pixel is opaque, made from its rows as they are
 * decoded: the rows of the margin are ready long before the picture's last row. Whether every pixel
 * of it is opaque depends on the sizes alone, and is known before any row.
 */
export function createStreamingBlurredBackground(
  sourceWidth: number,
  sourceHeight: number,
  frame: FrameGeometry,
  color: Rgba,
): RowFedMargin {
  const plan = planBlur(sourceWidth, sourceHeight, frame);
  const blurred = new BlurredCopy(plan, sourceWidth, sourceHeight);
  const margin = blurredMargin(plan, blurred, { values: opaqueCopyAlpha(plan, sourceWidth, sourceHeight), step: 1 }, frame, color);
  return {
    opaque: margin.opaque,
    paintRow: margin.paintRow,
    rowsNeeded: margin.rowsNeeded,
    addRow(data: Uint8ClampedArray, p: number, translucent: boolean): void {
      if (translucent) throw new Error('A picture taken for opaque has translucent pixels: its margin needs the whole picture');
      blurred.addRow(data, p, false);
    },
  };
}
