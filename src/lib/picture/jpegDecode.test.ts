import { describe, expect, it } from 'vitest';
import { plainJpegSize } from './jpegDecode';

/** A marker segment: 0xFF, the marker, the length (itself included) and the contents. */
function segment(marker: number, contents: number[]): number[] {
  const length = contents.length + 2;
  return [0xff, marker, length >> 8, length & 0xff, ...contents];
}

function text(value: string): number[] {
  return Array.from(value, (c) => c.charCodeAt(0));
}

/** Start of frame: precision, height, width, then the components (id, sampling, table each). */
function frame(marker: number, width: number, height: number, components = 3, precision = 8): number[] {
  const parts: number[] = [];
  for (let i = 1; i <= components; i++) parts.push(i, 0x11, 0);
  return segment(marker, [precision, height >> 8, height & 0xff, width >> 8, width & 0xff, components, ...parts]);
}

/** A big-endian EXIF block whose IFD0 holds only the orientation. */
function exif(orientation: number): number[] {
  return segment(0xe1, [
    ...text('Exif'), 0, 0,
    0x4d, 0x4d, 0, 42, 0, 0, 0, 8,
    0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0,
    0, 0, 0, 0,
  ]);
}

const SOI = [0xff, 0xd8];
const JFIF = segment(0xe0, [...text('JFIF'), 0, 1, 1, 0, 0, 1, 0, 1, 0, 0]);
const SOS = segment(0xda, [1, 1, 0, 0, 63, 0]);

function jpeg(...parts: number[][]): Uint8Array {
  return Uint8Array.from([...SOI, ...parts.flat(), ...SOS, 0x12, 0x34, 0xff, 0xd9]);
}

describe('plainJpegSize', () => {
  it.each([
    ['baseline', jpeg(JFIF, frame(0xc0, 4160, 3120))],
    ['extended', jpeg(frame(0xc1, 4160, 3120))],
    ['progressive', jpeg(JFIF, frame(0xc2, 4160, 3120))],
    ['greyscale', jpeg(frame(0xc0, 4160, 3120, 1))],
    ['upright EXIF', jpeg(exif(1), frame(0xc0, 4160, 3120))],
    ['arithmetic-coded', jpeg(frame(0xc9, 4160, 3120))],
    ['arithmetic-coded progressive', jpeg(frame(0xca, 4160, 3120))],
    ['fill bytes before a marker', Uint8Array.from([...SOI, 0xff, 0xff, ...frame(0xc0, 4160, 3120), ...SOS])],
  ])('takes a %s file as it is stored', (_name, file) => {
    expect(plainJpegSize(file)).toEqual({ width: 4160, height: 3120, orientation: 1 });
  });

  it.each([
    ['a quarter turn', jpeg(exif(6), frame(0xc0, 40, 30)), 6],
    ['a mirror image', jpeg(JFIF, exif(2), frame(0xc2, 40, 30)), 2],
    ['the first EXIF orientation of two', jpeg(exif(8), exif(3), frame(0xc0, 40, 30)), 8],
  ])('takes %s with its EXIF orientation', (_name, file, orientation) => {
    expect(plainJpegSize(file)).toEqual({ width: 40, height: 30, orientation });
  });

  it.each([
    ['a colour profile', jpeg(segment(0xe2, [...text('ICC_PROFILE'), 0, 1, 1, 0, 0]), frame(0xc0, 40, 30))],
    ['an Adobe segment (CMYK and its transforms)', jpeg(segment(0xee, [...text('Adobe'), 0, 100, 0, 0, 0, 0, 2]), frame(0xc0, 40, 30))],
    ['four components', jpeg(frame(0xc0, 40, 30, 4))],
    ['12-bit samples', jpeg(frame(0xc1, 40, 30, 3, 12))],
    ['lossless coding', jpeg(frame(0xc3, 40, 30))],
    ['lossless arithmetic coding', jpeg(frame(0xcb, 40, 30))],
    ['two frames', jpeg(frame(0xc0, 40, 30), frame(0xc0, 40, 30))],
    ['a height left to a later marker', jpeg(frame(0xc0, 40, 0))],
    ['no frame before the image data', jpeg(JFIF)],
    ['a head cut short', jpeg(JFIF, frame(0xc0, 40, 30)).subarray(0, 30)],
    ['a segment running past the end', Uint8Array.from([...SOI, 0xff, 0xe0, 0x10, 0x00, 1, 2, 3])],
    ['a PNG file', Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])],
    ['an empty file', new Uint8Array(0)],
  ])('leaves a file with %s to the web view', (_name, file) => {
    expect(plainJpegSize(file)).toBeNull();
  });
});
