import { afterEach, describe, expect, it, vi } from 'vitest';
import { rehearseFraming, type Rehearsal } from './frameRehearsal';

const SIDE = 8;
const SPARE_BYTES = 64 * 64 * 4;

/** A rehearsal over a made-up opaque SIDE × SIDE picture, recording what it is asked to do;
 * `stopAfter` pauses in, a real picture is said to wait. */
function rehearsal(overrides: Partial<Rehearsal> = {}, stopAfter = Infinity) {
  const log = { opened: 0, finished: 0, rowsRead: 0, taken: 0, given: [] as ArrayBuffer[], pauses: 0 };
  const spares: ArrayBuffer[] = [];
  const r: Rehearsal = {
    open: async () => {
      log.opened += 1;
      let row = 0;
      return {
        width: SIDE,
        height: SIDE,
        opaque: true,
        read(into: Uint8ClampedArray, rows: number) {
          const given = Math.min(rows, SIDE - row);
          into.fill(200, 0, given * SIDE * 4);
          row += given;
          log.rowsRead += given;
          return given;
        },
        finish() {
          log.finished += 1;
        },
      };
    },
    takeBand: (width, rows) => {
      log.taken += 1;
      expect(width * rows * 4).toBeLessThanOrEqual(SPARE_BYTES);
      return new Uint8ClampedArray(spares.pop() ?? new ArrayBuffer(SPARE_BYTES), 0, width * rows * 4);
    },
    giveBack: (buffer) => {
      log.given.push(buffer);
      spares.push(buffer);
    },
    spares: 3,
    rounds: 2,
    step: 3,
    stopped: () => log.pauses >= stopAfter,
    pause: async () => {
      log.pauses += 1;
    },
    ...overrides,
  };
  return { r, log };
}

afterEach(() => vi.restoreAllMocks());

describe('a framing worker warming up', () => {
  it('frames the made-up picture band by band each round, then makes and keeps its band buffers', async () => {
    const { r, log } = rehearsal();
    await rehearseFraming(r);
    // Square pictures are framed 5:4, so the frame has SIDE rows and the picture's every row is read.
    expect(log.opened).toBe(2);
    expect(log.finished).toBe(2);
    expect(log.rowsRead).toBe(2 * SIDE);
    // Every band taken is handed back; the spares are distinct buffers, all kept at the end.
    expect(log.given).toHaveLength(log.taken);
    const kept = new Set(log.given.slice(-3));
    expect(kept.size).toBe(3);
    for (const buffer of kept) expect(buffer.byteLength).toBe(SPARE_BYTES);
    // A pause between every two steps, so that a picture asked for is seen.
    expect(log.pauses).toBe(2 * Math.ceil(SIDE / 3) + 3);
  });

  it('ends at its next step once a real picture waits, and lets its picture go', async () => {
    const { r, log } = rehearsal({}, 1);
    await rehearseFraming(r);
    expect(log.opened).toBe(1);
    expect(log.finished).toBe(1);
    expect(log.rowsRead).toBeLessThan(SIDE);
    expect(log.pauses).toBe(1);
    expect(log.given).toHaveLength(log.taken);
  });

  it('does nothing when a picture is asked for before it starts', async () => {
    const { r, log } = rehearsal({}, 0);
    await rehearseFraming(r);
    expect(log).toMatchObject({ opened: 0, taken: 0, pauses: 0 });
  });

  it.each([
    ['the picture cannot be opened', { open: () => Promise.reject(new Error('The JPEG decoder could not be loaded (404)')) }, '(404)'],
    ['a band cannot be had', { takeBand: () => { throw new RangeError('Not enough memory for the framed picture'); } }, 'Not enough memory'],
  ])('only warns when %s', async (_, override, text) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { r, log } = rehearsal(override as Partial<Rehearsal>);
    await expect(rehearseFraming(r)).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][1])).toContain(text);
    // A picture opened is let go of even so.
    expect(log.finished).toBe(log.opened);
  });

  it('skips the rounds when the decoder leaves the picture to the web view, and still makes the buffers', async () => {
    const { r, log } = rehearsal({ open: async () => null });
    await rehearseFraming(r);
    expect(log.given).toHaveLength(3);
  });
});
