// The EXIF orientation of a JPEG file, and the drawing transform that turns the picture as stored
// into the picture as shown. The web view's decoder applies this orientation before a picture is
// drawn; code that must draw the stored pixels the way an <img> does needs the value itself.

/** The parts of a Blob this module reads, so tests can hand in plain bytes. */
export interface ByteSource {
  readonly size: number;
  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

const NO_ORIENTATION = 1;
const ORIENTATION_TAG = 0x0112;
const SHORT_TYPE = 3;
const IFD_ENTRY_SIZE = 12;
/** "Exif" and two zero bytes, then the TIFF block. */
const EXIF_HEADER = [0x45, 0x78, 0x69, 0x66, 0x00, 0x00];
const TIFF_START = EXIF_HEADER.length;

const SOI = 0xd8;
const EOI = 0xd9;
const SOS = 0xda;
const APP1 = 0xe1;

/**
 * The orientation (1 to 8) stored in the IFD0 of an APP1 EXIF segment's contents (the bytes after
 * the segment's length), or null when the segment holds no usable orientation tag.
 */
export function exifOrientation(segment: Uint8Array): number | null {
  if (segment.length < TIFF_START + 8) return null;
  if (!EXIF_HEADER.every((byte, i) => segment[i] === byte)) return null;
  const tiff = new DataView(segment.buffer, segment.byteOffset + TIFF_START, segment.length - TIFF_START);
  const order = tiff.getUint16(0);
  if (order !== 0x4949 && order !== 0x4d4d) return null; // "II" or "MM"
  const little = order === 0x4949;
  if (tiff.getUint16(2, little) !== 42) return null;
  const ifd = tiff.getUint32(4, little);
  if (ifd + 2 > tiff.byteLength) return null;
  const entries = tiff.getUint16(ifd, little);
  for (let i = 0, at = ifd + 2; i < entries && at + IFD_ENTRY_SIZE <= tiff.byteLength; i++, at += IFD_ENTRY_SIZE) {
    if (tiff.getUint16(at, little) !== ORIENTATION_TAG) continue;
    if (tiff.getUint16(at + 2, little) !== SHORT_TYPE || tiff.getUint32(at + 4, little) !== 1) continue;
    const value = tiff.getUint16(at + 8, little);
    return value >= 1 && value <= 8 ? value : NO_ORIENTATION;
  }
  return null;
}

async function bytes(file: ByteSource, start: number, end: number): Promise<Uint8Array> {
  return new Uint8Array(await file.slice(start, end).arrayBuffer());
}

/**
 * The EXIF orientation of a JPEG file: that of its first EXIF segment (before the image data)
 * that carries one, 1 when it has none or the file is no JPEG. Only the segment headers and the
 * EXIF segments are read, never the image data.
 */
export async function readJpegOrientation(file: ByteSource): Promise<number> {
  const start = await bytes(file, 0, 2);
  if (start[0] !== 0xff || start[1] !== SOI) return NO_ORIENTATION;
  let offset = 2;
  while (offset + 4 <= file.size) {
    const head = await bytes(file, offset, offset + 4);
    if (head[0] !== 0xff) return NO_ORIENTATION;
    const marker = head[1];
    if (marker === 0xff) {
      offset += 1; // fill byte before a marker
      continue;
    }
    if (marker === SOS || marker === EOI) return NO_ORIENTATION;
    const length = (head[2] << 8) | head[3];
    if (length < 2) return NO_ORIENTATION;
    if (marker === APP1) {
      const found = exifOrientation(await bytes(file, offset + 4, offset + 2 + length));
      if (found !== null) return found;
    }
    offset += 2 + length;
  }
  return NO_ORIENTATION;
}

/** True when the orientation shows the stored picture turned by a quarter (width and height swap). */
export function swapsSides(orientation: number): boolean {
  return orientation >= 5 && orientation <= 8;
}

/**
 * The transform (a, b, c, d, e, f as for setTransform) under which the stored picture, drawn at
 * (0, 0) with its own sides, shows as `orientation` says within a shown area of width × height.
 */
export function orientationTransform(
  orientation: number,
  width: number,
  height: number,
): [number, number, number, number, number, number] {
  switch (orientation) {
    case 2:
      return [-1, 0, 0, 1, width, 0]; // mirrored left to right
    case 3:
      return [-1, 0, 0, -1, width, height]; // half a turn
    case 4:
      return [1, 0, 0, -1, 0, height]; // mirrored top to bottom
    case 5:
      return [0, 1, 1, 0, 0, 0]; // mirrored across the main diagonal
    case 6:
      return [0, 1, -1, 0, width, 0]; // a quarter turn clockwise
    case 7:
      return [0, -1, -1, 0, width, height]; // mirrored across the other diagonal
    case 8:
      return [0, -1, 1, 0, 0, height]; // a quarter turn counter-clockwise
    default:
      return [1, 0, 0, 1, 0, 0];
  }
}

/** The orientation that undoes `orientation`: the stored picture from the shown one. */
export function inverseOrientation(orientation: number): number {
  if (orientation === 6) return 8;
  if (orientation === 8) return 6;
  return orientation;
}
