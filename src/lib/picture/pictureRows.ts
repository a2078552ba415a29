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

/** Gives the array for a whole picture's RGBA, or throws the error that names its size. */
export type PixelAllocator = (what: string, width: number, height: number) => Uint8ClampedArray;

/**
 * Decodes the rest of `rows` into one array from `allocate` (whose errors are passed on, the picture
 * ended first), with what the decoder said at its end. Null when the decoder ended before the last
 * row or gave up on the file: the web view's own decoding then says what it makes of it.
 */
export function readWholePicture<Said>(
  rows: PictureRows<Said>,
  allocate: PixelAllocator,
): { data: Uint8ClampedArray; said: Said } | null {
  let data: Uint8ClampedArray;
  try {
    data = allocate('picture', rows.width, rows.height);
  } catch (error) {
    rows.finish();
    throw error;
  }
  try {
    while (rows.row < rows.height) {
      const at = rows.row * rows.width * 4;
      const count = Math.min(ROWS_PER_READ, rows.height - rows.row);
      if (rows.read(data.subarray(at, at + count * rows.width * 4), count) === 0) break;
    }
    const complete = rows.row === rows.height;
    const said = rows.finish();
    return complete ? { data, said } : null;
  } catch {
    return null;
  }
}
