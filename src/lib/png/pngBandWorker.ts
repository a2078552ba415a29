// Worker: filters and deflates one band of a framed picture at a time.
import deflateWasmUrl from '@wasm/deflate.wasm?url';
import type { BandReply, BandRequest, SharedModule } from '../frame/frameProtocol';
import { BandEncoder } from './bandEncoder';

let working = false;
/** The encoder, of the module the page sends (compiled once for all workers), or else of one
 * compiled here when the first band comes before it. */
let encoder: Promise<BandEncoder> | null = null;
const ready = () => (encoder ??= BandEncoder.load(deflateWasmUrl));

/** Fewest cores the web view must report for the warm-up to pay (it reports 4 or 8). */
const WARM_UP_CORES = 8;

/**
 * The web view compiles the encoder's code quickly first and into fast code only after it has run
 * a while, so the first picture's bands would be encoded by the slow code. The workers start ahead
 * of the export (once there are pictures, or when Export is clicked), so while they wait each one
 * encodes a made-up band of photograph-like rows, once in each channel layout, unless a real band
 * has come first; it does so once the page has sent it the compiled module. Only with
 * cores to spare: on two cores a warm-up still running when the first picture was decoding made
 * that export slower.
 */
async function warmUp(): Promise<void> {
  const width = 4096;
  const rows = 256;
  const band = new Uint8Array(width * rows * 4);
  let seed = 1;
  for (let i = 0; i < band.length; i++) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    band[i] = (i & 3) === 3 ? 255 : ((i >>> 6) & 0x7f) + (seed >>> 28);
  }
  const warm = await ready();
  const round = (channels: 3 | 4) => {
    if (!working) warm.encodeBand(band, null, width, channels, { first: true, last: false });
  };
  setTimeout(() => round(3));
  setTimeout(() => round(4));
}

self.onmessage = async (event: MessageEvent<BandRequest | SharedModule>) => {
  if ('type' in event.data) {
    encoder ??= Promise.resolve(BandEncoder.of(event.data.module));
    if (navigator.hardwareConcurrency >= WARM_UP_CORES) warmUp().catch(() => {});
    return;
  }
  working = true;
  const { rows, above, width, channels, first, last } = event.data;
  let reply: BandReply;
  try {
    const encoding = await ready();
    const start = performance.now();
    const band = encoding.encodeBand(rows, above, width, channels, { first, last });
    reply = { ...band, encodeMs: performance.now() - start, rows };
  } catch (error) {
    reply = { error: error instanceof Error ? error.message : String(error) };
  }
  const transfer = 'chunk' in reply ? [reply.chunk.buffer, rows.buffer] : [];
  (self as unknown as Worker).postMessage(reply, transfer);
};
