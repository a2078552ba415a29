// The shape every row-by-row decoder of the page gives a picture in, so that whoever consumes the
// rows (the framing, the thumbnails) can take any of them.

/** A picture being decoded, top to bottom; `finish` gives what the decoder said about it. */
export interface PictureRows<Said = unknown> {
  readonly width: number;
  readonly height: number;
  /** How many rows have been given so far. */
  readonly row: number;
  /**
   * Decodes up to `rows` further rows of straight RGBA into the start of `into`, which must hold
   * them; returns how many it gave (fewer only at the picture's end).
   */
  read(into: Uint8Array | Uint8ClampedArray, rows: number): number;
  /** Ends the picture (also when not every row was read). */
  finish(): Said;
}

/** Rows decoded per call into a whole picture. */
const ROWS_PER_READ = 64;

/**
 * Reads the rest of `rows` into `data` (the whole picture's RGBA); false when the decoder ended
 * before the last row. The decoder's errors are passed on.
 */
export function readRemainingRows(rows: PictureRows, data: Uint8Array | Uint8ClampedArray): boolean {
  while (rows.row < rows.height) {
    const at = rows.row * rows.width * 4;
    const count = Math.min(ROWS_PER_READ, rows.height - rows.row);
    if (rows.read(data.subarray(at, at + count * rows.width * 4), count) === 0) break;
  }
  return rows.row === rows.height;
}
