// The gallery's thumbnail as a data URL, from the JPEG file a worker's canvas encodes. The web
// view's encoder tags every JPEG file with its sRGB colour profile, and the web view then builds a
// colour transform from that profile for each thumbnail element as it is first drawn, on the
// page's thread: several milliseconds a card, which added up to a stall of seconds when an import
// of a hundred pictures filled the gallery. An untagged JPEG file is shown as sRGB already, so the
// thumbnails the page's own decoding makes leave the profile out: same pixels, no transform.
import { isIccProfile } from '../picture/jpegDecode';

const SOI = 0xd8;
const SOS = 0xda;

/**
 * The JPEG file without its colour profile segments; every other byte as it was. A file it cannot
 * walk up to its image data is given back unchanged.
 */
export function withoutColorProfile(jpeg: Uint8Array): Uint8Array {
  if (jpeg.length < 4 || jpeg[0] !== 0xff || jpeg[1] !== SOI) return jpeg;
  const kept: Uint8Array[] = [jpeg.subarray(0, 2)];
  let dropped = false;
  let offset = 2;
  while (true) {
    if (offset + 4 > jpeg.length || jpeg[offset] !== 0xff) return jpeg;
    const marker = jpeg[offset + 1];
    if (marker === SOS) break;
    const length = (jpeg[offset + 2] << 8) | jpeg[offset + 3];
    if (length < 2 || offset + 2 + length > jpeg.length) return jpeg;
    const end = offset + 2 + length;
    if (isIccProfile(marker, jpeg.subarray(offset + 4, end))) dropped = true;
    else kept.push(jpeg.subarray(offset, end));
    offset = end;
  }
  if (!dropped) return jpeg;
  kept.push(jpeg.subarray(offset));
  const out = new Uint8Array(kept.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of kept) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/** A `data:` URL of the bytes, in base64. */
export function dataUrl(type: string, bytes: Uint8Array): string {
  // String.fromCharCode takes its arguments on the stack: a chunk at a time.
  const CHUNK = 0x8000;
  let binary = '';
  for (let i = 0; i < bytes.length; i += CHUNK) binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return `data:${type};base64,${btoa(binary)}`;
}
