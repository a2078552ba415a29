// Worker: filters and deflates one band of a framed picture at a time.
import deflateWasmUrl from '@wasm/deflate.wasm?url';
import type { BandReply, BandRequest, BandSize, CompileRequest, EndWarmUp, SharedModule } from '../frame/frameProtocol';
import { BandEncoder } from './bandEncoder';

/** Set once a real band has come: no warm-up after that. */
let working = false;
/** Set while the page has said to hold the warm-up (an import or an export runs); cleared when it
 * sends the module again. */
let resting = false;
/** Warm-up bands encoded so far, of those `warmUp` plans. */
let warmedBands = 0;
let madeUp: { rows: Uint8Array; width: number } | null = null;
/** The encoder, of the module the page sends (compiled once for all workers), or else of one
 * compiled here when the first band comes before it. */
let encoder: Promise<BandEncoder> | null = null;
const ready = () => (encoder ??= BandEncoder.load(deflateWasmUrl));

/** Width of the made-up band: as wide as a large photograph's frame. */
const MADE_UP_WIDTH = 4096;
/** Its pixels when the export's band size is not known: a megapixel. */
const MADE_UP_PIXELS = 1 << 20;

/** A band of photograph-like RGBA rows (soft ramps, grain, opaque) of about `pixels` pixels. */
function madeUpBand(pixels = MADE_UP_PIXELS): { rows: Uint8Array; width: number } {
  const width = MADE_UP_WIDTH;
  const rows = new Uint8Array(width * Math.max(1, Math.floor(pixels / width)) * 4);
  let seed = 1;
  for (let i = 0; i < rows.length; i++) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    rows[i] = (i & 3) === 3 ? 255 : ((i >>> 6) & 0x7f) + (seed >>> 28);
  }
  return { rows, width };
}

/** Rows of the small made-up band encoded first, while the code is still slow. */
const SMALL_BAND_ROWS = 64;

/** Fewest cores the web view must report for the warm-up to pay (it reports 4 or 8). */
const WARM_UP_CORES = 8;

/**
 * The web view compiles the encoder's code quickly first and into fast code only after it has run
 * a while, so the first picture's bands would be encoded by the slow code, and into encoder memory
 * not yet written, a page fault for every 4 KiB. The workers start ahead of the export (once there
 * are pictures, or when Export is clicked), so while they wait each one encodes a made-up band of
 * photograph-like rows, unless a real band has come first: a small one in each channel layout,
 * which the slow code gets through quickly, then, with fast code, one as large as the export's. It
 * does so once the page has sent it the compiled module. Only with cores to spare: on two cores a
 * warm-up still running when the first picture was decoding made that export slower.
 */
async function warmUp(size: BandSize | undefined): Promise<void> {
  const { rows, width } = (madeUp ??= madeUpBand(size?.pixels));
  const small = rows.subarray(0, Math.min(rows.length, width * 4 * SMALL_BAND_ROWS));
  const plan: [Uint8Array, 3 | 4][] = [
    [small, 3],
    [small, 4],
    [rows, 4],
  ];
  const warm = await ready();
  const round = (index: number) => {
    if (working || resting || warmedBands !== index) return;
    try {
      warm.encodeBand(plan[index][0], null, width, plan[index][1], { first: true, last: false });
    } catch (error) {
      console.warn('The band encoder could not warm up; its first band starts cold:', error);
    }
    warmedBands = index + 1;
  };
  for (let index = warmedBands; index < plan.length; index++) setTimeout(() => round(index));
}

/** Compiles the encoder's module here, off the page's thread, keeps it and sends it to the page. */
async function compileForAll(): Promise<SharedModule | { error: string }> {
  try {
    const module = await BandEncoder.compile(deflateWasmUrl);
    encoder ??= Promise.resolve(BandEncoder.of(module));
    return { type: 'module', module };
  } catch (error) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
}

self.onmessage = async (event: MessageEvent<BandRequest | SharedModule | CompileRequest | EndWarmUp>) => {
  const scope = self as unknown as Worker;
  if ('type' in event.data) {
    if (event.data.type === 'compile') {
      scope.postMessage(await compileForAll());
      return;
    }
    if (event.data.type === 'end-warm-up') {
      resting = true;
      return;
    }
    encoder ??= Promise.resolve(BandEncoder.of(event.data.module));
    resting = false;
    if (!working && navigator.hardwareConcurrency >= WARM_UP_CORES) warmUp(event.data.bands).catch(() => {});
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
  scope.postMessage(reply, transfer);
};
