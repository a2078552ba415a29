// A plain JPEG file's thumbnail pixels, decoded straight at 1/2, 1/4 or 1/8 of the picture's size by
// the page's JPEG decoder: the library then skips most of the work of a full decoding, and no
// full-size picture is ever held.
import { plainJpegSize, type PlainJpeg } from '../picture/jpegDecode';
import { swapsSides } from '../picture/jpegOrientation';
import { thumbnailSize, type ThumbnailSize } from './thumbnail';
import { openJpeg, type JpegWarning } from '../picture/jpegDecoder';

/** The segments before the image data are looked for within this many bytes of the start. */
const HEAD_BYTES = 1 << 20;
const SCALES = [8, 4, 2] as const;

/**
 * The largest reduction (8, 4, 2 or 1) at which libjpeg's reduced picture (its sides divided and
 * rounded up) still has at least `drawnWidth` × `drawnHeight` pixels, so the thumbnail is only ever
 * scaled down from it.
 */
export function thumbnailScale(width: number, height: number, drawnWidth: number, drawnHeight: number): 1 | 2 | 4 | 8 {
  for (const scale of SCALES) {
    if (Math.ceil(width / scale) >= drawnWidth && Math.ceil(height / scale) >= drawnHeight) return scale;
  }
  return 1;
}

export interface JpegThumbnailSource {
  /** The picture as stored, reduced: straight RGBA. */
  width: number;
  height: number;
  data: Uint8ClampedArray<ArrayBuffer>;
  /** EXIF orientation the thumbnail is drawn in. */
  orientation: number;
  /** The thumbnail's size, from the picture's shown size. */
  size: ThumbnailSize;
  warning: JpegWarning | null;
}

/**
 * The reduced pixels a plain JPEG file's thumbnail is drawn from, or null when the file is not a
 * plain JPEG (see plainJpegSize) or the decoder cannot take it: the web view's road then makes it.
 * The file may be given already read.
 */
export async function jpegThumbnailSource(file: Blob | Uint8Array): Promise<JpegThumbnailSource | null> {
  const head = file instanceof Uint8Array ? file : new Uint8Array(await file.slice(0, Math.min(file.size, HEAD_BYTES)).arrayBuffer());
  const plain: PlainJpeg | null = plainJpegSize(head);
  if (!plain) return null;
  const swap = swapsSides(plain.orientation);
  const size = thumbnailSize(swap ? plain.height : plain.width, swap ? plain.width : plain.height);
  if (size.canvasWidth === 0 || size.canvasHeight === 0) return null;
  const [drawnWidth, drawnHeight] = swap ? [size.height, size.width] : [size.width, size.height];
  const scale = thumbnailScale(plain.width, plain.height, drawnWidth, drawnHeight);
  const bytes = file instanceof Uint8Array || head.length === file.size ? head : new Uint8Array(await file.arrayBuffer());
  let rows;
  try {
    rows = await openJpeg(bytes, scale);
  } catch {
    return null;
  }
  if (!rows) return null;
  let complete = false;
  let data: Uint8ClampedArray<ArrayBuffer>;
  let warning: JpegWarning | null = null;
  try {
    data = new Uint8ClampedArray(rows.width * rows.height * 4);
    rows.read(data, rows.height);
    complete = rows.row === rows.height;
  } catch {
    return null;
  } finally {
    try {
      warning = rows.finish();
    } catch {
      complete = false;
    }
  }
  if (!complete) return null;
  return { width: rows.width, height: rows.height, data, orientation: plain.orientation, size, warning };
}
