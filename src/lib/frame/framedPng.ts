// The page's side of framing: hands each picture to a framing worker and its bands to a pool of
// encoding workers, then the encoded bands back to the framing worker, which joins them into the
// PNG file. The page's own thread only passes messages along, so it stays free to draw.
import type { ProcessingOptions } from '../appState';
import type {
  AssembleRequest,
  BandEncoded,
  BandReply,
  BandSize,
  CompileRequest,
  EndWarmUp,
  FromFrameWorker,
  FrameRequest,
  FrameStarted,
  SharedModule,
} from './frameProtocol';
import { compileJpegDecoder } from '../picture/jpegDecoder';
import type { SourcePixels } from './framePixels';
import { adler32Combine, pngHead, pngTail, type EncodedBand } from '../png/png';
import { damageNotice } from '../picture/jpegDamage';
import { decodeOnPage } from '../picture/pageDecoding';
import { availableMemory } from '@platform/api/os';
import { WorkerPool, workerError } from '../workers/workerPool';

/**
 * Pixels per band: small enough that a photograph gives every core bands to encode, large enough
 * that each band's part of the file is worth a request to the shell. Measured here, 16 MiB sent two
 * parts at a time took 705 ms in parts of 0.5 MiB, 342 ms in parts of 1 MiB and 270 ms in parts of
 * 2 MiB; a band of 2 MP gives a part of about 1.5 MB.
 */
const BAND_PIXELS = 1 << 21;
/** Memory the pictures in flight may take together, estimated; one picture always goes ahead. */
const MEMORY_BUDGET = 1536 * 1024 * 1024;
/** Estimate for a picture whose size is not known yet: a 24-megapixel photograph. */
const UNKNOWN_PICTURE_BYTES = estimateBytes(6000, 4000, 6000, 4800);

function cores(): number {
  const reported = typeof navigator !== 'undefined' ? navigator.hardwareConcurrency : 0;
  return Number.isInteger(reported) && reported > 0 ? reported : 2;
}

/** Pictures framed at once: two keep every core busy (one decodes while the other's bands are
 * encoded) without holding more decoded pictures than that. */
export function framesInFlight(): number {
  return cores() > 1 ? 2 : 1;
}

/** Bands of one picture out for encoding at once. */
function bandsAhead(): number {
  return cores() + 2;
}

/** Decoded picture (with the decoder's own copy while it is read back; none when its rows are
 * decoded as the bands need them), bands on their way, and the compressed file (at worst about as
 * large as the raw frame). */
function estimateBytes(sourceWidth: number, sourceHeight: number, width: number, height: number, streamed = false): number {
  return (streamed ? 0 : sourceWidth * sourceHeight * 8) + bandsAhead() * BAND_PIXELS * 8 + width * height * 4;
}

let framePool: WorkerPool | null = null;
let bandPool: WorkerPool | null = null;

function pools(): { frames: WorkerPool; bands: WorkerPool } {
  framePool ??= new WorkerPool(
    () => new Worker(new URL('./frameWorker.ts', import.meta.url), { name: 'frame' }),
    framesInFlight(),
  );
  // One core is left to the page and the web view's drawing, which must keep up while they work.
  bandPool ??= new WorkerPool(
    () => new Worker(new URL('../png/pngBandWorker.ts', import.meta.url), { name: 'png-band' }),
    Math.max(1, cores() - 1),
  );
  return { frames: framePool, bands: bandPool };
}

/**
 * Starts every framing and encoding worker ahead of the first picture, so that they load and
 * ready themselves while the user is still choosing the folder, not while the export runs.
 */
export function prepareFraming(): void {
  const { frames, bands } = pools();
  shared ??= shareFramingModules(frames, bands);
  frames.warm();
  bands.warm();
}

let shared: Promise<void> | null = null;

/** Before the first worker is started after an import: the page first draws the new gallery. */
const PREPARE_DELAY_MS = 100;
/** Between two workers started after an import. */
const PREPARE_STEP_MS = 50;
let preparing: ReturnType<typeof setTimeout> | null = null;

/**
 * Like `prepareFraming`, but spread over the next second: the modules asked for first, then one
 * worker started at a time. Called when the page is idle (opened, or an import has ended), so that
 * the export's workers are ready, and warmed up, before it is asked for, without holding the
 * page's thread while it draws. A warm-up held by an import goes on. `prepareFraming` finishes at
 * once whatever is left.
 */
export function prepareFramingSoon(): void {
  if (preparing !== null) return;
  let first = true;
  const step = () => {
    preparing = null;
    const { frames, bands } = pools();
    if (first && shared) resumeWarmUps(frames, bands);
    first = false;
    shared ??= shareFramingModules(frames, bands);
    if (frames.warmOne() || bands.warmOne()) preparing = setTimeout(step, PREPARE_STEP_MS);
  };
  preparing = setTimeout(step, PREPARE_DELAY_MS);
}

/**
 * Holds the export workers' warm-up while an import runs, whose thumbnail workers come first:
 * those started end their warm-up at its next step, the others are not started yet.
 * `prepareFramingSoon` lets it go on.
 */
export function holdFramingWarmUp(): void {
  if (preparing !== null) clearTimeout(preparing);
  preparing = null;
  const notice: EndWarmUp = { type: 'end-warm-up' };
  framePool?.tell(notice);
  bandPool?.tell(notice);
}

function resumeWarmUps(frames: WorkerPool, bands: WorkerPool): void {
  // The module sent again is the workers' leave to go on warming up.
  frames.greetAgain();
  bands.greetAgain();
  warmUpsEnded = false;
}

/**
 * Hands the framing workers the JPEG decoder's module (compiled once, by a thumbnail worker) and
 * the encoding workers the encoder's, which one of them compiles and sends back: compiled in each
 * worker they took every one of them a second or more, all at once, and compiled here they held
 * the page's thread. With each module goes the size of the export's bands, which the workers warm
 * up on while they wait. Should a module not come, each worker compiles its own when it first
 * needs it; the warm-up is lost, nothing else.
 */
export async function shareFramingModules(frames: WorkerPool, bands: WorkerPool): Promise<void> {
  const size: BandSize = { pixels: BAND_PIXELS, ahead: bandsAhead() };
  const decoder = compileJpegDecoder().then((module) => frames.greet({ type: 'module', module, bands: size } satisfies SharedModule));
  const encoder = bands.request<SharedModule>({ type: 'compile' } satisfies CompileRequest).then((answer) => {
    if (answer.type !== 'module') throw new Error('the worker sent no module back');
    bands.greet({ type: 'module', module: answer.module, bands: size } satisfies SharedModule);
  });
  const [decoded, encoded] = await Promise.allSettled([decoder, encoder]);
  if (decoded.status === 'rejected') console.warn('The JPEG module could not be had ahead; each framing worker compiles its own:', decoded.reason);
  if (encoded.status === 'rejected') console.warn('The encoder module could not be compiled ahead; each encoding worker compiles its own:', encoded.reason);
}

/** Admits pictures while their estimated memory fits the budget. */
class MemoryGate {
  private used = 0;
  private readonly waiting: (() => void)[] = [];

  async enter(bytes: number): Promise<{ bytes: number }> {
    while (this.used > 0 && this.used + bytes > MEMORY_BUDGET) {
      await new Promise<void>((resolve) => this.waiting.push(resolve));
    }
    this.used += bytes;
    return { bytes };
  }

  resize(ticket: { bytes: number }, bytes: number): void {
    this.used += bytes - ticket.bytes;
    ticket.bytes = bytes;
    this.wakeAll();
  }

  leave(ticket: { bytes: number }): void {
    this.used -= ticket.bytes;
    ticket.bytes = 0;
    this.wakeAll();
  }

  private wakeAll(): void {
    for (const resume of this.waiting.splice(0)) resume();
  }
}

const gate = new MemoryGate();

/** The framing worker could not decode the picture, or found it damaged. */
class UndecodableInWorker extends Error {
  constructor(
    message: string,
    readonly damaged: string | undefined,
  ) {
    super(message);
  }
}

/**
 * Frames `file` as `options` say, in workers, and resolves with the PNG file's bytes. A picture the
 * workers cannot decode (an SVG drawing) or a damaged JPEG file is decoded on the page, as the page
 * shows it (and its thumbnail), and framed from those pixels: whatever the gallery shows can be
 * exported, and looks the same.
 */
export async function framePng(file: Blob, options: ProcessingOptions): Promise<Uint8Array> {
  // Without parts the framing worker joins the whole file.
  return (await frameInWorkers(file, options, null)) as Uint8Array;
}

/** Where the parts of a PNG file go as they are made: part 0 is the file's head, then one part per
 * band, then the last part, which `finish` sends. */
export interface PngParts {
  send(index: number, data: Uint8Array): void;
  finish(data: Uint8Array): Promise<void>;
  /** The frame failed: the parts handed over so far are given up, and no more come. */
  abandon(): void;
}

/** A framed picture whose parts but the last have been handed over. */
export interface FramedInParts {
  /** The file's length in bytes. */
  bytes: number;
  /** Sends the last part; resolves once the file is complete. */
  finish(): Promise<void>;
}

/**
 * Frames `file` like `framePng` and hands the PNG file's parts to `open(count)` as they are
 * encoded, so that the file can be on its way while the picture is still being framed. Resolves
 * once every part but the last is handed over.
 */
export async function framePngInParts(
  file: Blob,
  options: ProcessingOptions,
  open: (count: number) => PngParts,
): Promise<FramedInParts> {
  return (await frameInWorkers(file, options, open)) as FramedInParts;
}

let warmUpsEnded = false;

/**
 * Ends the workers' warm-ups, once, as an export's first picture is framed: those that get no picture yet
 * (the second framing worker, encoding workers waiting for bands) would otherwise keep the cores
 * from the one that does.
 */
function endWarmUps(frames: WorkerPool, bands: WorkerPool): void {
  if (warmUpsEnded) return;
  warmUpsEnded = true;
  const notice: EndWarmUp = { type: 'end-warm-up' };
  frames.tell(notice);
  bands.tell(notice);
}

async function frameInWorkers(
  file: Blob,
  options: ProcessingOptions,
  open: ((count: number) => PngParts) | null,
): Promise<Uint8Array | FramedInParts> {
  const { frames, bands } = pools();
  endWarmUps(frames, bands);
  const ticket = await gate.enter(UNKNOWN_PICTURE_BYTES);
  try {
    try {
      const memory = await availableMemory();
      return await frames.use((worker) => runFrame(worker, bands, file, options, ticket, open, memory));
    } catch (error) {
      if (!(error instanceof UndecodableInWorker)) throw error;
      if (error.damaged) console.warn(damageNotice(file instanceof File ? file.name : 'the picture', error.damaged));
    }
    // The worker gives up before the frame's size is known, so no part has gone out yet.
    const decoded = await decodeOnPage(file);
    return await frames.use((worker) => runFrame(worker, bands, file, options, ticket, open, null, decoded));
  } finally {
    gate.leave(ticket);
  }
}

/**
 * Leaves each picture's times in the page's performance timeline (user timing), where a profiler or
 * a benchmark can read them: the whole framing, with the decoding, painting and encoding times, the
 * decoder and whether the rows were decoded as the bands needed them, and the file's size in its
 * detail (encoding summed over the band workers, which run side by side).
 */
function recordTimes(
  file: Blob,
  started: FrameStarted,
  begun: number,
  decodeMs: number | null,
  paintMs: number,
  encodeMs: number,
  bytes: number,
): void {
  try {
    performance.measure('frame-png', {
      start: begun,
      end: performance.now(),
      detail: {
        name: file instanceof File ? file.name : '',
        width: started.width,
        height: started.height,
        decodeMs: (decodeMs ?? 0) + started.decodeEnd - started.decodeStart,
        decodedBy: started.decodedBy,
        streamed: started.streamed,
        decodeStart: started.decodeStart - performance.timeOrigin,
        paintMs,
        encodeMs,
        bytes,
      },
    });
  } catch {
    // A timeline without user timing only loses the record.
  }
}

/**
 * One picture through a framing worker and the encoding workers. With `open`, each part goes out
 * as soon as it is made and the result is a `FramedInParts`; without, the framing worker joins the
 * bands into the whole file.
 */
function runFrame(
  worker: Worker,
  bands: WorkerPool,
  file: Blob,
  options: ProcessingOptions,
  ticket: { bytes: number },
  open: ((count: number) => PngParts) | null,
  memoryAvailable: number | null,
  decoded?: SourcePixels,
): Promise<Uint8Array | FramedInParts> {
  return new Promise<Uint8Array | FramedInParts>((resolve, reject) => {
    const begun = performance.now();
    let started: FrameStarted | null = null;
    let parts: PngParts | null = null;
    let fileBytes = 0;
    let encodeMs = 0;
    let paintMs = 0;
    let decodeMs: number | null = null;
    let settled = false;
    // With parts sent as they come, only the checksums are kept here, not the bands.
    const encoded: Promise<EncodedBand | Omit<EncodedBand, 'chunk'>>[] = [];
    const fail = (error: unknown) => {
      if (settled) return;
      settled = true;
      // What the file's parts have taken so far (on their way, or held by whoever takes them) is
      // let go of now, not when it times out.
      parts?.abandon();
      reject(error);
    };
    worker.onerror = (event) => fail(workerError(event));
    // A message of the worker's that could not be read may be any of the frame's: it cannot go on.
    worker.onmessageerror = (event) => fail(workerError(event));
    worker.onmessage = (event: MessageEvent<FromFrameWorker>) => {
      if (settled) return;
      const message = event.data;
      switch (message.type) {
        case 'started':
          started = message;
          if (message.damaged) console.warn(damageNotice(file instanceof File ? file.name : 'the picture', message.damaged));
          gate.resize(ticket, estimateBytes(message.sourceWidth, message.sourceHeight, message.width, message.height, message.streamed));
          if (open) {
            try {
              const head = pngHead(message.width, message.height, message.channels);
              parts = open(message.bandCount + 2);
              parts.send(0, head);
              fileBytes += head.length;
            } catch (error) {
              fail(error);
            }
          }
          break;
        case 'band': {
          const index = encoded.length;
          const { rows, above, width, channels, first, last } = message;
          const transfer: Transferable[] = above ? [rows.buffer, above.buffer] : [rows.buffer];
          const band = bands.request<BandReply>({ rows, above, width, channels, first, last }, transfer).then((reply) => {
            if ('error' in reply) throw new Error(reply.error);
            encodeMs += reply.encodeMs;
            const spare = reply.rows.buffer as ArrayBuffer;
            const encoded: BandEncoded = { type: 'encoded', spare };
            worker.postMessage(encoded, [spare]);
            if (!parts) return { chunk: reply.chunk, adler: reply.adler, length: reply.length };
            // Bands still out when the frame failed come back afterwards: their parts are dropped
            // here, as the file they belong to has been given up.
            if (settled) return { adler: reply.adler, length: reply.length };
            parts.send(index + 1, reply.chunk);
            fileBytes += reply.chunk.length;
            return { adler: reply.adler, length: reply.length };
          });
          band.catch(fail);
          encoded.push(band);
          break;
        }
        case 'done':
          paintMs = message.paintMs;
          if (message.decodeMs !== undefined) decodeMs = message.decodeMs;
          if (message.damaged) console.warn(damageNotice(file instanceof File ? file.name : 'the picture', message.damaged));
          Promise.all(encoded).then((done) => {
            if (settled || !started) return;
            if (parts) {
              let adler = 1;
              for (const band of done) adler = adler32Combine(adler, band.adler, band.length);
              const tail = pngTail(adler);
              const sink = parts;
              settled = true;
              recordTimes(file, started, begun, decodeMs, paintMs, encodeMs, fileBytes + tail.length);
              resolve({ bytes: fileBytes + tail.length, finish: () => sink.finish(tail) });
              return;
            }
            const { width, height, channels } = started;
            const whole = done as EncodedBand[];
            const request: AssembleRequest = { type: 'assemble', width, height, channels, bands: whole };
            worker.postMessage(request, whole.map((part) => part.chunk.buffer));
          }, fail);
          break;
        case 'assembled':
          if (!started) {
            fail(new Error('The framing worker sent a file before the frame it belongs to'));
            break;
          }
          settled = true;
          recordTimes(file, started, begun, decodeMs, paintMs, encodeMs, message.png.length);
          resolve(message.png);
          break;
        case 'failed':
          fail(
            message.undecodable && !decoded
              ? new UndecodableInWorker(message.message, message.damaged)
              : new Error(message.message),
          );
          break;
      }
    };
    const request: FrameRequest = { type: 'frame', file, decoded, options, memoryAvailable, bandPixels: BAND_PIXELS, bandsAhead: bandsAhead() };
    worker.postMessage(request, decoded ? [decoded.data.buffer] : []);
  });
}
