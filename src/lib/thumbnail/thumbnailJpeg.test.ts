import { describe, expect, it } from 'vitest';
import { dataUrl, withoutColorProfile } from './thumbnailJpeg';

function segment(marker: number, contents: number[]): number[] {
  const length = contents.length + 2;
  return [0xff, marker, length >> 8, length & 0xff, ...contents];
}

const text = (s: string) => Array.from(s, (c) => c.charCodeAt(0));
const SOI = [0xff, 0xd8];
const JFIF = segment(0xe0, [...text('JFIF\0'), 1, 1, 0, 0, 1, 0, 1, 0, 0]);
const ICC_1 = segment(0xe2, [...text('ICC_PROFILE\0'), 1, 2, 10, 20, 30]);
const ICC_2 = segment(0xe2, [...text('ICC_PROFILE\0'), 2, 2, 40]);
const OTHER_APP2 = segment(0xe2, [...text('FPXR\0'), 0, 1]);
const TABLE = segment(0xdb, [0, 1, 2, 3]);
const SCAN = segment(0xda, [1, 1, 0, 0, 63, 0]);
/** Image data holding bytes that read like an ICC segment: never looked into. */
const DATA = [0x12, ...segment(0xe2, text('ICC_PROFILE\0')), 0x34, 0xff, 0xd9];

const bytes = (...parts: number[][]): Uint8Array => Uint8Array.from(parts.flat());

describe('withoutColorProfile', () => {
  it.each([
    ['one profile segment', bytes(SOI, JFIF, ICC_1, TABLE, SCAN, DATA), bytes(SOI, JFIF, TABLE, SCAN, DATA)],
    ['a profile in two segments', bytes(SOI, ICC_1, JFIF, ICC_2, TABLE, SCAN, DATA), bytes(SOI, JFIF, TABLE, SCAN, DATA)],
    ['another kind of APP2 segment, kept', bytes(SOI, OTHER_APP2, ICC_1, SCAN, DATA), bytes(SOI, OTHER_APP2, SCAN, DATA)],
  ])('drops %s and keeps every other byte', (_name, file, expected) => {
    expect(withoutColorProfile(file)).toEqual(expected);
  });

  it.each([
    ['a file without a profile', bytes(SOI, JFIF, TABLE, SCAN, DATA)],
    ['a file cut before its image data', bytes(SOI, JFIF, ICC_1).subarray(0, 30)],
    ['a file with stray bytes where a marker belongs', bytes(SOI, ICC_1, [0, 1], SCAN, DATA)],
    ['a file that is not a JPEG file', bytes([0x89, 0x50, 0x4e, 0x47], ICC_1)],
  ])('gives back %s unchanged', (_name, file) => {
    expect(withoutColorProfile(file)).toBe(file);
  });
});

describe('dataUrl', () => {
  it('encodes every byte value, also past the chunk size', () => {
    const all = Uint8Array.from({ length: 0x8000 * 2 + 3 }, (_, i) => (i * 7) % 256);
    const url = dataUrl('image/jpeg', all);
    expect(url.startsWith('data:image/jpeg;base64,')).toBe(true);
    expect(Uint8Array.from(Buffer.from(url.slice('data:image/jpeg;base64,'.length), 'base64'))).toEqual(all);
    expect(dataUrl('image/jpeg', new Uint8Array(0))).toBe('data:image/jpeg;base64,');
  });
});
