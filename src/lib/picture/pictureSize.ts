// A picture's size as its file declares it, read from the head of the file without decoding it:
// enough to tell, before any pixel is decoded, whether the decoding can fit in memory.
import { pngSize } from './pngDecode';

const SOI = 0xd8;
const SOS = 0xda;

/** Start-of-frame markers: 0xc0–0xcf but DHT (c4), JPG (c8) and DAC (cc). */
function isStartOfFrame(marker: number): boolean {
  return marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
}

/** The size in the first start-of-frame segment of a JPEG file's head; null without one. */
function jpegSize(head: Uint8Array): { width: number; height: number } | null {
  if (head[0] !== 0xff || head[1] !== SOI) return null;
  let at = 2;
  while (at + 4 <= head.length) {
    if (head[at] !== 0xff) return null;
    const marker = head[at + 1];
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    if (marker === SOS) return null;
    const length = (head[at + 2] << 8) | head[at + 3];
    if (isStartOfFrame(marker)) {
      if (at + 9 > head.length) return null;
      return { height: (head[at + 5] << 8) | head[at + 6], width: (head[at + 7] << 8) | head[at + 8] };
    }
    at += 2 + length;
  }
  return null;
}

/**
 * The width and height that a PNG or JPEG file's head declares (before any turn by its EXIF
 * orientation); null for other formats or when the head does not say.
 */
export function declaredPictureSize(head: Uint8Array): { width: number; height: number } | null {
  const size = pngSize(head) ?? jpegSize(head);
  return size && size.width > 0 && size.height > 0 ? size : null;
}
