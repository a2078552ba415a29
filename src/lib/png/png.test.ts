import { crc32 as zlibCrc32, deflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { adler32Combine, crc32 } from './png';

describe('checksums', () => {
  const bytes = Uint8Array.from({ length: 20000 }, (_, i) => (i * 31 + (i >> 7)) & 0xff);

  it('crc32 matches zlib', () => {
    expect(crc32(bytes)).toBe(zlibCrc32(bytes));
    expect(crc32(new Uint8Array())).toBe(0);
  });

  it.each([
    [0, 0],
    [0, 20000],
    [1, 19999],
    [5552, 7000],
    [12345, 12345],
    [20000, 20000],
  ])('adler32 of bytes %d..%d combined from its two parts equals the whole', (cut, end) => {
    const whole = zlibAdler(bytes.subarray(0, end));
    const left = zlibAdler(bytes.subarray(0, cut));
    const right = zlibAdler(bytes.subarray(cut, end));
    expect(adler32Combine(left, right, end - cut)).toBe(whole);
  });
});

/** The Adler-32 that zlib itself writes at the end of a stream of `bytes`. */
function zlibAdler(bytes: Uint8Array): number {
  const stream = deflateSync(bytes, { level: 1 });
  return new DataView(stream.buffer, stream.byteOffset + stream.length - 4).getUint32(0);
}

