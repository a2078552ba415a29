// The shape every row-by-row decoder of the page gives a picture in, so that whoever consumes the
// rows (the framing, the thumbnails) can take any of them.
import type { JpegWarning } from './jpegDecoder';

/** A picture being decoded, top to bottom, as the web view shows it. */
export interface PictureRows {
  readonly width: number;
  readonly height: number;
  /** How many rows have been given so far. */
  readonly row: number;
  /**
   * Decodes up to `rows` further rows of straight RGBA into the start of `into`, which must hold
   * them; returns how many it gave (fewer only at the picture's end).
   */
  read(into: Uint8Array | Uint8ClampedArray, rows: number): number;
  /** Ends the picture (also when not every row was read); what the decoder warned about, if anything. */
  finish(): JpegWarning | null;
}
