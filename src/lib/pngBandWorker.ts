// Worker: filters and deflates one band of a framed picture at a time.
import type { BandReply, BandRequest } from './frameProtocol';
import { encodeBand } from './png';

let working = false;

/** Fewest cores the web view must report for the warm-up to pay (it reports 4 or 8). */
const WARM_UP_CORES = 8;

/**
 * The script engine turns the encoder's loops into fast code only after they have run a while, and
 * with every encoding worker asking for that at once it comes late: the first picture's bands took
 * 1.5 to 2 times as long as a later picture's. The workers start when Export is clicked, so while
 * the user picks the folder each one encodes a made-up band of photograph-like rows, once in each
 * channel layout, unless a real band has come first. Only with cores to spare: on two cores the
 * warm-up was still running when the first picture was decoding, and that export took longer
 * (3.4–4.2 s against 3.0–3.3 s for a 13 MP picture).
 */
function warmUp(): void {
  const width = 4096;
  const rows = 256;
  const band = new Uint8Array(width * rows * 4);
  let seed = 1;
  for (let i = 0; i < band.length; i++) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    band[i] = (i & 3) === 3 ? 255 : ((i >>> 6) & 0x7f) + (seed >>> 28);
  }
  const round = (channels: 3 | 4) => {
    if (!working) encodeBand(band, null, width, channels, { first: true, last: false });
  };
  setTimeout(() => round(3));
  setTimeout(() => round(4));
}

if (navigator.hardwareConcurrency >= WARM_UP_CORES) warmUp();

self.onmessage = (event: MessageEvent<BandRequest>) => {
  working = true;
  const { rows, above, width, channels, first, last } = event.data;
  let reply: BandReply;
  try {
    const start = performance.now();
    const band = encodeBand(rows, above, width, channels, { first, last });
    reply = { ...band, encodeMs: performance.now() - start };
  } catch (error) {
    reply = { error: error instanceof Error ? error.message : String(error) };
  }
  const transfer = 'chunk' in reply ? [reply.chunk.buffer] : [];
  (self as unknown as Worker).postMessage(reply, transfer);
};
