// What a framing worker does while it waits for its first picture. The web view runs fresh code
// slowly until it has run a while, and memory written for the first time costs a page fault for
// every 4 KiB of it, so the first picture of a session, decoded and painted by cold code into
// fresh band buffers, took several times as long as the same picture framed again. The worker
// therefore makes its band buffers ahead and frames a small made-up picture a few times, band by
// band, giving way at every step and ending as soon as a real picture is asked for.
import { DEFAULT_PROCESSING_OPTIONS } from '../appState';
import { createStreamingFramePainter, type PictureRows } from './framePixels';

export interface Rehearsal {
  /** Opens the made-up picture's rows afresh, opaque; null when it cannot be decoded here. */
  open(): Promise<(PictureRows & { finish(): unknown }) | null>;
  /** A band buffer for `rows` rows of `width` pixels, as the worker's bands take them. */
  takeBand(width: number, rows: number): Uint8ClampedArray;
  /** Hands a band buffer back to be kept for later bands. */
  giveBack(buffer: ArrayBuffer): void;
  /** How many band buffers to have ready, each written once. */
  spares: number;
  /** How often the made-up picture is framed. */
  rounds: number;
  /** Rows painted between two looks at `stopped`. */
  step: number;
  /** Whether a real picture waits: the rehearsal then ends at its next step. */
  stopped(): boolean;
  /** Gives way to the worker's messages between two steps. */
  pause(): Promise<void>;
}

/**
 * Runs the rehearsal; resolves once it has ended or given way. Never rejects: a rehearsal that
 * fails only loses the head start, and the first picture meets, and reports, whatever failed.
 */
export async function rehearseFraming(r: Rehearsal): Promise<void> {
  try {
    await rehearse(r);
  } catch (error) {
    console.warn('The framing worker could not warm up; its first picture starts cold:', error);
  }
}

async function rehearse(r: Rehearsal): Promise<void> {
  // The code first: cold, it took several times as long as the page faults of fresh buffers.
  for (let round = 0; round < r.rounds && !r.stopped(); round++) {
    const rows = await r.open();
    if (!rows) break;
    try {
      const painter = createStreamingFramePainter(rows, DEFAULT_PROCESSING_OPTIONS);
      for (let y = 0; y < painter.height && !r.stopped(); y += r.step) {
        const count = Math.min(r.step, painter.height - y);
        const band = r.takeBand(painter.width, count);
        try {
          painter.paintRows(y, count, band);
        } finally {
          r.giveBack(band.buffer as ArrayBuffer);
        }
        await r.pause();
      }
    } finally {
      rows.finish();
    }
  }
  // Writing each buffer once now takes its page faults here rather than in the first picture's
  // painting. They are kept between pictures anyway, so this is memory the first export would take.
  const made: Uint8ClampedArray[] = [];
  try {
    for (let i = 0; i < r.spares && !r.stopped(); i++) {
      const band = r.takeBand(1, 1);
      new Uint8Array(band.buffer).fill(0);
      made.push(band);
      await r.pause();
    }
  } finally {
    for (const band of made) r.giveBack(band.buffer as ArrayBuffer);
  }
}
