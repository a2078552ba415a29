// The framed picture's pixels, computed without any drawing surface, so that a worker can produce
// any band of rows of a frame of any size. The result is what the page's canvas drawing gives: the
// margin (a colour, or the blurred background under its colour layer), then the picture at its own
// size on whole pixels, laid over the margin where it is transparent.
import type { ProcessingOptions } from '../appState';
import { createBlurredBackground, createStreamingBlurredBackground } from './blurredBackground';
import { frameGeometry, meanColor } from '../imageProcessor';

/** A decoded picture: straight-alpha RGBA, row after row, as `getImageData` gives it. */
export interface SourcePixels {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

export interface FramePainter {
  /** Frame width in pixels. */
  readonly width: number;
  /** Frame height in pixels. */
  readonly height: number;
  /** Whether every pixel of the frame is opaque, known before any row is painted. */
  readonly opaque: boolean;
  /** Writes rows [y0, y0 + rows) of the framed picture, straight-alpha RGBA, into out[0 .. width*rows*4). */
  paintRows(y0: number, rows: number, out: Uint8ClampedArray): void;
}

/** A colour as 8-bit straight red, green, blue and alpha. */
export type Rgba = [number, number, number, number];

/** Paints what lies under the picture: pixels [x0, x1) of frame row y into out, from out[offset]. */
export interface MarginPainter {
  /** Whether every pixel it paints is opaque: the picture laid over it then leaves the frame opaque. */
  readonly opaque: boolean;
  paintRow(y: number, out: Uint8ClampedArray, offset: number, x0: number, x1: number): void;
}

const HEX_COLOR = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

/** Reads "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (either case), the hex forms a fill style takes. */
export function parseHexColor(text: string): Rgba {
  if (!HEX_COLOR.test(text)) throw new Error(`Invalid frame color "${text}": expected #rrggbb or #rrggbbaa`);
  let digits = text.slice(1);
  if (digits.length <= 4) digits = Array.from(digits, (d) => d + d).join('');
  const byte = (i: number): number => parseInt(digits.slice(2 * i, 2 * i + 2), 16);
  return [byte(0), byte(1), byte(2), digits.length === 8 ? byte(3) : 255];
}

function checkSource(source: SourcePixels): void {
  const { width, height, data } = source;
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1) {
    throw new Error(`Picture size ${width} × ${height} is not a positive whole size`);
  }
  if (data.length !== width * height * 4) {
    throw new Error(`Picture data holds ${data.length} bytes, not the ${width * height * 4} of ${width} × ${height} RGBA`);
  }
}

/** Tables of 8-bit arithmetic, indexed [a << 8 | v]: made once, on first need. */
let tables: { premultiplied: Uint8Array; straight: Uint8ClampedArray } | null = null;

/**
 * premultiplied: v × a ÷ 255 rounded, how a drawing surface stores a colour v at alpha a (and how it
 * scales a stored value by a coverage a). straight: v × 255 ÷ a, a stored value read back at alpha a.
 */
function blendTables(): { premultiplied: Uint8Array; straight: Uint8ClampedArray } {
  if (!tables) {
    const premultiplied = new Uint8Array(65536);
    const straight = new Uint8ClampedArray(65536);
    for (let a = 0; a < 256; a++) {
      for (let v = 0; v < 256; v++) {
        premultiplied[(a << 8) | v] = Math.round((v * a) / 255);
        straight[(a << 8) | v] = a === 0 ? 0 : (v * 255) / a;
      }
    }
    tables = { premultiplied, straight };
  }
  return tables;
}

/**
 * Lays the straight-alpha pixels `src[s ..]` over the margin already in `out[o ..]`, `count` pixels
 * long, source-over. Opaque pixels are copied as they are; transparent ones leave the margin. In
 * between, the blend is worked out in 8-bit premultiplied values, as a canvas stores them, so that
 * translucent parts come out as the canvas drawing gives them.
 */
function compositeOver(src: Uint8ClampedArray, s: number, out: Uint8ClampedArray, o: number, count: number): void {
  const { premultiplied: pm, straight } = blendTables();
  for (let end = s + count * 4; s < end; s += 4, o += 4) {
    const a = src[s + 3];
    if (a === 255) {
      out[o] = src[s];
      out[o + 1] = src[s + 1];
      out[o + 2] = src[s + 2];
      out[o + 3] = 255;
    } else if (a !== 0) {
      const below = out[o + 3] << 8;
      const sa = a << 8;
      const rest = (255 - a) << 8;
      const alpha = (a + pm[rest | out[o + 3]]) << 8;
      out[o] = straight[alpha | (pm[sa | src[s]] + pm[rest | pm[below | out[o]]])];
      out[o + 1] = straight[alpha | (pm[sa | src[s + 1]] + pm[rest | pm[below | out[o + 1]]])];
      out[o + 2] = straight[alpha | (pm[sa | src[s + 2]] + pm[rest | pm[below | out[o + 2]]])];
      out[o + 3] = alpha >> 8;
    }
  }
}

/** Per picture row: whether any of its pixels is less than opaque (those need compositing). */
function translucentRows(source: SourcePixels): Uint8Array {
  const { width, height, data } = source;
  const rows = new Uint8Array(height);
  for (let y = 0; y < height; y++) {
    for (let i = y * width * 4 + 3, end = (y + 1) * width * 4; i < end; i += 4) {
      if (data[i] !== 255) {
        rows[y] = 1;
        break;
      }
    }
  }
  return rows;
}

/**
 * A margin made from the picture's rows as they are decoded, top to bottom, for a frame whose
 * picture is never whole in memory.
 */
export interface RowFedMargin extends MarginPainter {
  /** How many of the picture's rows it must have been given before frame row y can be painted. */
  rowsNeeded(y: number): number;
  /** Gives it the picture's next row, straight RGBA at data[p ..]; `translucent` when any pixel of it is. */
  addRow(data: Uint8ClampedArray, p: number, translucent: boolean): void;
}

/** A margin of one flat colour: one ready row, copied as often as needed. */
function flatBackground(width: number, color: Rgba): RowFedMargin {
  const row = new Uint8ClampedArray(width * 4);
  for (let i = 0; i < row.length; i += 4) row.set(color, i);
  return {
    opaque: color[3] === 255,
    rowsNeeded: () => 0,
    addRow: () => {},
    paintRow(_y: number, out: Uint8ClampedArray, offset: number, x0: number, x1: number): void {
      out.set(x0 === 0 && x1 === width ? row : row.subarray(x0 * 4, x1 * 4), offset + x0 * 4);
    },
  };
}

/** Rows of a picture given top to bottom, as a row-wise decoder gives them. */
export interface PictureRows {
  readonly width: number;
  readonly height: number;
  /** Every pixel is opaque, known from the file before any row is decoded (a JPEG, a PNG without alpha). */
  readonly opaque?: boolean;
  /**
   * Gives up to `rows` further straight-alpha RGBA rows into the start of `into`; returns how many
   * it gave (fewer only at the picture's end).
   */
  read(into: Uint8ClampedArray, rows: number): number;
}

/**
 * Whether the frame's margin needs the whole picture at hand, for a picture known to be opaque
 * throughout or not.
 */
export function needsWholePicture(options: ProcessingOptions, opaque: boolean): boolean {
  // The main colour is the whole picture's mean. The blurred margin gathers from rows far ahead of
  // the picture's rows in the frame, and whether its corners are opaque depends on every row's
  // alpha, unless every pixel is known to be opaque.
  return options.useMasterColor || (options.useBlurredBackground && !opaque);
}

/** Checks that rows [y0, y0 + rows) lie in a frame of `height` rows and fit `out`. */
function checkBand(y0: number, rows: number, height: number, rowBytes: number, out: Uint8ClampedArray): void {
  if (!Number.isInteger(y0) || !Number.isInteger(rows) || y0 < 0 || rows < 0 || y0 + rows > height) {
    throw new RangeError(`Rows ${y0} to ${y0 + rows} lie outside the frame's ${height} rows`);
  }
  if (out.length < rows * rowBytes) {
    throw new RangeError(`Output holds ${out.length} bytes, ${rows} rows need ${rows * rowBytes}`);
  }
}

/** Whether any pixel of the `width` pixels from data[at] is less than opaque. */
function translucentRow(data: Uint8ClampedArray, at: number, width: number): boolean {
  for (let i = at + 3, end = at + width * 4; i < end; i += 4) if (data[i] !== 255) return true;
  return false;
}

/**
 * Paints frame row y into out[o ..]: the margin, and the picture row starting at data[s] (when the
 * row crosses the picture) laid over it at column px, `w` pixels wide.
 */
function paintFrameRow(
  background: MarginPainter,
  width: number,
  y: number,
  out: Uint8ClampedArray,
  o: number,
  picture: { data: Uint8ClampedArray; s: number; translucent: boolean; px: number; w: number } | null,
): void {
  if (!picture) {
    background.paintRow(y, out, o, 0, width);
    return;
  }
  const { data, s, px, w } = picture;
  // Only where the picture lets it show does the background need painting.
  if (picture.translucent) {
    background.paintRow(y, out, o, 0, width);
    compositeOver(data, s, out, o + px * 4, w);
  } else {
    if (px > 0) background.paintRow(y, out, o, 0, px);
    if (px + w < width) background.paintRow(y, out, o, px + w, width);
    out.set(data.subarray(s, s + w * 4), o + px * 4);
  }
}

/** The framed picture of `source` as the options say, painted band by band on request. */
export function createFramePainter(source: SourcePixels, options: ProcessingOptions): FramePainter {
  checkSource(source);
  const { width: w, height: h, data } = source;
  const frame = frameGeometry(w, h, options);
  const { width, height, x: px, y: py } = frame;
  const color = options.useMasterColor ? parseHexColor(meanColor(data)) : parseHexColor(options.frameColor);
  const translucent = translucentRows(source);
  const background = options.useBlurredBackground
    ? createBlurredBackground(source, translucent, frame, color)
    : flatBackground(width, color);
  const rowBytes = width * 4;

  return {
    width,
    height,
    // The picture is laid over the margin source-over: over an opaque margin, every pixel is opaque.
    opaque: background.opaque,
    paintRows(y0: number, rows: number, out: Uint8ClampedArray): void {
      checkBand(y0, rows, height, rowBytes, out);
      for (let r = 0; r < rows; r++) {
        const y = y0 + r;
        const v = y - py;
        const inside = v >= 0 && v < h;
        paintFrameRow(background, width, y, out, r * rowBytes, inside ? { data, s: v * w * 4, translucent: translucent[v] === 1, px, w } : null);
      }
    },
  };
}

/**
 * The framed picture whose rows come from `source` as they are decoded, for a margin that allows
 * it (see needsWholePicture): the picture need never be whole in memory, and the first bands can go
 * out while the rest is still being decoded. Rows are decoded as the band being painted needs them,
 * for the picture or for the margin (the blurred margin gathers from rows further down), and kept
 * only until the picture's rows in the frame have passed them. Bands must be painted top to bottom,
 * each once; they are what createFramePainter paints.
 */
export function createStreamingFramePainter(source: PictureRows, options: ProcessingOptions): FramePainter {
  const opaqueSource = source.opaque === true;
  if (needsWholePicture(options, opaqueSource)) throw new Error('This margin needs the whole picture: frame it from its decoded pixels');
  const { width: w, height: h } = source;
  if (!Number.isInteger(w) || !Number.isInteger(h) || w < 1 || h < 1) {
    throw new Error(`Picture size ${w} × ${h} is not a positive whole size`);
  }
  const frame = frameGeometry(w, h, options);
  const { width, height, x: px, y: py } = frame;
  const color = parseHexColor(options.frameColor);
  const background = options.useBlurredBackground
    ? createStreamingBlurredBackground(w, h, frame, color)
    : flatBackground(width, color);
  const rowBytes = width * 4;
  const sourceBytes = w * 4;
  let next = 0;
  // The picture's rows [kept, decoded), from the start of `strip`; which of them are translucent.
  let strip = new Uint8ClampedArray(0);
  let kept = 0;
  let decoded = 0;
  const translucent = new Uint8Array(h);

  /** Decodes the picture's rows up to `end`, keeping those from `from` on. */
  const decodeRows = (from: number, end: number): void => {
    if (from > kept) {
      // Rows above the band are done with: keep the rest at the start of the strip.
      if (from < decoded) strip.copyWithin(0, (from - kept) * sourceBytes, (decoded - kept) * sourceBytes);
      kept = Math.min(from, decoded);
    }
    if (end <= decoded) return;
    const need = (end - kept) * sourceBytes;
    if (strip.length < need) {
      const larger = new Uint8ClampedArray(need);
      larger.set(strip.subarray(0, (decoded - kept) * sourceBytes));
      strip = larger;
    }
    const at = (decoded - kept) * sourceBytes;
    const got = source.read(strip.subarray(at), end - decoded);
    if (got !== end - decoded) throw new Error(`The picture ended after ${decoded + got} of its ${h} rows`);
    for (let v = decoded, s = at; v < end; v++, s += sourceBytes) {
      const clear = translucentRow(strip, s, w);
      translucent[v] = clear ? 1 : 0;
      background.addRow(strip, s, clear);
    }
    decoded = end;
  };

  return {
    width,
    height,
    opaque: background.opaque,
    paintRows(y0: number, rows: number, out: Uint8ClampedArray): void {
      checkBand(y0, rows, height, rowBytes, out);
      if (y0 !== next) throw new RangeError(`Rows ${y0} to ${y0 + rows} come out of turn: the next band starts at row ${next}`);
      const first = Math.max(0, y0 - py);
      const end = Math.min(h, y0 + rows - py);
      if (rows > 0) decodeRows(Math.min(first, h), Math.max(end, background.rowsNeeded(y0 + rows - 1)));
      for (let r = 0; r < rows; r++) {
        const y = y0 + r;
        const v = y - py;
        const inside = v >= first && v < end;
        const s = (v - kept) * sourceBytes;
        paintFrameRow(background, width, y, out, r * rowBytes, inside ? { data: strip, s, translucent: translucent[v] === 1, px, w } : null);
      }
      next = y0 + rows;
    },
  };
}
