// The size and encoding of the gallery's thumbnails, shared by the page and its thumbnail workers.

export const THUMBNAIL_MAX_SIDE = 300;
export const THUMBNAIL_TYPE = 'image/jpeg';
export const THUMBNAIL_QUALITY = 0.7;
/**
 * The same quality on libjpeg's scale, for the page's own JPEG encoder: the web view's encoder
 * hands its 0 to 1 quality to libjpeg as a whole percentage.
 */
export const THUMBNAIL_JPEG_QUALITY = Math.round(THUMBNAIL_QUALITY * 100);

export interface ThumbnailSize {
  /** Drawn size, unrounded. */
  width: number;
  height: number;
  /** Canvas size: the drawn size truncated to whole pixels. */
  canvasWidth: number;
  canvasHeight: number;
}

/** Thumbnail size: the longest side brought down to 300 pixels, never enlarged. */
export function thumbnailSize(w: number, h: number): ThumbnailSize {
  let width = w;
  let height = h;
  if (width > height) {
    if (width > THUMBNAIL_MAX_SIDE) {
      height = height * (THUMBNAIL_MAX_SIDE / width);
      width = THUMBNAIL_MAX_SIDE;
    }
  } else if (height > THUMBNAIL_MAX_SIDE) {
    width = width * (THUMBNAIL_MAX_SIDE / height);
    height = THUMBNAIL_MAX_SIDE;
  }
  return { width, height, canvasWidth: Math.trunc(width), canvasHeight: Math.trunc(height) };
}
