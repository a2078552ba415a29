import { describe, expect, it } from 'vitest';
import {
  exifOrientation,
  inverseOrientation,
  orientationTransform,
  readJpegOrientation,
  swapsSides,
  type ByteSource,
} from './jpegOrientation';

const u16 = (value: number, little: boolean) => (little ? [value & 255, value >> 8] : [value >> 8, value & 255]);
const u32 = (value: number, little: boolean) =>
  little ? [...u16(value & 0xffff, true), ...u16(value >>> 16, true)] : [...u16(value >>> 16, false), ...u16(value & 0xffff, false)];

/** An EXIF segment's contents: header, TIFF header and an IFD0 with the given (tag, type, count, value) entries. */
function exif(entries: [number, number, number, number][], little = false): number[] {
  const tiff = [...(little ? [0x49, 0x49] : [0x4d, 0x4d]), ...u16(42, little), ...u32(8, little), ...u16(entries.length, little)];
  for (const [tag, type, count, value] of entries) {
    tiff.push(...u16(tag, little), ...u16(type, little), ...u32(count, little), ...u16(value, little), 0, 0);
  }
  return [0x45, 0x78, 0x69, 0x66, 0, 0, ...tiff];
}

function segment(marker: number, contents: number[]): number[] {
  return [0xff, marker, ...u16(contents.length + 2, false), ...contents];
}

function source(bytes: number[]): ByteSource {
  const data = Uint8Array.from(bytes);
  return { size: data.length, slice: (a, b) => ({ arrayBuffer: async () => data.slice(a, b).buffer }) };
}

const SOI = [0xff, 0xd8];
const SCAN = [0xff, 0xda, 0, 4, 1, 2, 0xff, 0xd9];
const JFIF = segment(0xe0, [0x4a, 0x46, 0x49, 0x46, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0]);

describe('readJpegOrientation', () => {
  it.each([
    ['big-endian EXIF', [...SOI, ...JFIF, ...segment(0xe1, exif([[0x0112, 3, 1, 6]])), ...SCAN], 6],
    ['little-endian EXIF among other tags', [...SOI, ...segment(0xe1, exif([[0x010f, 2, 4, 0], [0x0112, 3, 1, 8]], true)), ...SCAN], 8],
    ['no EXIF', [...SOI, ...JFIF, ...SCAN], 1],
    ['EXIF without the tag, then one with it', [...SOI, ...segment(0xe1, exif([[0x010f, 2, 4, 0]])), ...segment(0xe1, exif([[0x0112, 3, 1, 3]])), ...SCAN], 3],
    ['XMP in APP1, then EXIF', [...SOI, ...segment(0xe1, [0x68, 0x74, 0x74, 0x70, 0x3a]), ...segment(0xe1, exif([[0x0112, 3, 1, 5]])), ...SCAN], 5],
    ['fill bytes before a marker', [...SOI, 0xff, ...segment(0xe1, exif([[0x0112, 3, 1, 7]])), ...SCAN], 7],
    ['a value outside 1 to 8', [...SOI, ...segment(0xe1, exif([[0x0112, 3, 1, 9]])), ...SCAN], 1],
    ['the tag with a wrong type', [...SOI, ...segment(0xe1, exif([[0x0112, 4, 1, 6]])), ...SCAN], 1],
    ['EXIF after the image data', [...SOI, ...SCAN.slice(0, 6), ...segment(0xe1, exif([[0x0112, 3, 1, 6]]))], 1],
    ['an IFD offset beyond the segment', [...SOI, ...segment(0xe1, [0x45, 0x78, 0x69, 0x66, 0, 0, 0x4d, 0x4d, 0, 42, 0, 0, 1, 0]), ...SCAN], 1],
    ['a PNG', [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 1],
    ['a cut-off file', [...SOI, 0xff, 0xe1, 0x10], 1],
    ['an empty file', [], 1],
  ])('%s', async (_, bytes, expected) => {
    await expect(readJpegOrientation(source(bytes))).resolves.toBe(expected);
  });

  it('reads a segment handed in as a view into a larger buffer', () => {
    const bytes = Uint8Array.from([9, 9, 9, ...exif([[0x0112, 3, 1, 6]], true)]);
    expect(exifOrientation(bytes.subarray(3))).toBe(6);
  });
});

describe('orientation transforms', () => {
  const apply = ([a, b, c, d, e, f]: number[], x: number, y: number) => [a * x + c * y + e, b * x + d * y + f];
  // Where the stored picture's top-left and top-right corners show, for a stored picture of 4 × 2.
  it.each([
    [1, [0, 0], [4, 0]],
    [2, [4, 0], [0, 0]],
    [3, [4, 2], [0, 2]],
    [4, [0, 2], [4, 2]],
    [5, [0, 0], [0, 4]],
    [6, [2, 0], [2, 4]],
    [7, [2, 4], [2, 0]],
    [8, [0, 4], [0, 0]],
  ])('orientation %i', (orientation, topLeft, topRight) => {
    const [w, h] = swapsSides(orientation) ? [2, 4] : [4, 2];
    const forward = orientationTransform(orientation, w, h);
    expect([apply(forward, 0, 0), apply(forward, 4, 0)]).toEqual([topLeft, topRight]);
    // Undone, every corner of the shown picture goes back where it was stored.
    const back = orientationTransform(inverseOrientation(orientation), 4, 2);
    for (const [x, y] of [[0, 0], [4, 0], [0, 2], [4, 2]]) {
      expect(apply(back, ...(apply(forward, x, y) as [number, number])).map((v) => v + 0)).toEqual([x, y]);
    }
  });
});
