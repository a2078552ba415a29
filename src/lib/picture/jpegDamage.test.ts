// @vitest-environment node
// Plain byte work: Node's Blob reads itself as the web view's does, which jsdom's cannot.
import { describe, expect, it } from 'vitest';
import { fileDamage, jpegDamage, pictureDamage } from './jpegDamage';

function segment(marker: number, contents: number[]): number[] {
  const length = contents.length + 2;
  return [0xff, marker, length >> 8, length & 0xff, ...contents];
}

const SOI = [0xff, 0xd8];
const EOI = [0xff, 0xd9];
const FRAME = segment(0xc0, [8, 0, 16, 0, 16, 1, 1, 0x11, 0]);
const SCAN = segment(0xda, [1, 1, 0, 0, 63, 0]);
/** Entropy-coded data with a stuffed 0xFF and a restart marker in it. */
const DATA = [0x12, 0xff, 0x00, 0x34, 0xff, 0xd0, 0x56];

const bytes = (...parts: number[][]): Uint8Array => Uint8Array.from(parts.flat());

describe('jpegDamage', () => {
  it.each([
    ['a whole baseline file', bytes(SOI, FRAME, SCAN, DATA, EOI)],
    ['a progressive file of two scans', bytes(SOI, FRAME, SCAN, DATA, segment(0xc4, [0]), SCAN, DATA, EOI)],
    ['a file with data appended after its end', bytes(SOI, FRAME, SCAN, DATA, EOI, [1, 2, 3, 0xff])],
    ['fill bytes before a marker', bytes(SOI, [0xff], FRAME, SCAN, DATA, [0xff], EOI)],
    ['a file that is not a JPEG file', bytes([0x89, 0x50, 0x4e, 0x47])],
  ])('finds %s whole', (_name, file) => {
    expect(jpegDamage(file)).toBeNull();
  });

  it.each([
    ['cut in its image data', bytes(SOI, FRAME, SCAN, DATA), 'the file ends early'],
    ['cut after a 0xFF of its image data', bytes(SOI, FRAME, SCAN, DATA, [0xff]), 'the file ends early'],
    ['cut inside a segment', bytes(SOI, FRAME).subarray(0, 8), 'the file ends early'],
    ['cut before its image data', bytes(SOI, FRAME), 'the file ends early'],
    ['cut between two scans', bytes(SOI, FRAME, SCAN, DATA, segment(0xc4, [0])), 'the file ends early'],
    ['a second start of image', bytes(SOI, FRAME, SOI, SCAN, DATA, EOI), 'its image data is broken'],
    ['stray bytes where a marker belongs', bytes(SOI, FRAME, [0x00, 0x01], SCAN, DATA, EOI), 'its image data is broken'],
    ['a segment length below two', bytes(SOI, [0xff, 0xe0, 0, 1], SCAN, DATA, EOI), 'its image data is broken'],
  ])('finds a file %s damaged', (_name, file, damage) => {
    expect(jpegDamage(file)).toBe(damage);
  });
});

describe('fileDamage', () => {
  // A file ending in its end-of-image marker is taken as whole unread; fileDamage must agree with
  // pictureDamage, which reads only the ends of such a file, on every kind of file.
  it.each([
    ['a whole file', bytes(SOI, FRAME, SCAN, DATA, EOI), null],
    ['a file broken inside that still ends in its end marker', bytes(SOI, FRAME, SOI, SCAN, DATA, EOI), null],
    ['a file with data appended after its end', bytes(SOI, FRAME, SCAN, DATA, EOI, [1, 2, 3]), null],
    ['a cut file', bytes(SOI, FRAME, SCAN, DATA), 'the file ends early'],
    ['a file broken inside, cut', bytes(SOI, FRAME, SOI, SCAN, DATA), 'its image data is broken'],
    ['a file that is not a JPEG file', bytes([0x89, 0x50, 0x4e, 0x47, 0x0d]), null],
    ['a file of three bytes', bytes([0xff, 0xd8, 0xff]), null],
  ])('reads %s as pictureDamage does', async (_name, file, damage) => {
    expect(fileDamage(file)).toBe(damage);
    expect(await pictureDamage(new Blob([file.slice()]))).toBe(damage);
  });
});
