// Worker: decodes one picture at a time and paints its frame band by band, sending each band to the
// page for encoding. Only a few bands are out at once, so the whole framed picture never exists;
// where the margin allows, the picture's rows are decoded as the bands need them, so neither does
// the whole decoded picture, and the first bands are encoded while the rest is still decoding.
// Once every band is encoded, it joins them into the PNG file.
import {
  allocatePixels,
  DamagedPicture,
  decodePicture,
  openPictureRows,
  outOfMemory,
  UndecodablePicture,
  type DecodedPicture,
  type PictureRowSource,
} from '../picture/decodePicture';
import type { AssembleRequest, BandSize, FrameRequest, FromFrameWorker, ToFrameWorker } from './frameProtocol';
import { createFramePainter, createStreamingFramePainter, needsWholePicture } from './framePixels';
import { openJpeg, useJpegDecoderModule } from '../picture/jpegDecoder';
import { preparePngDecoder } from '../picture/pngDecoder';
import { decoderDamage } from '../picture/jpegDamage';
import { assemblePng } from '../png/png';
import { rehearseFraming } from './frameRehearsal';

const scope = self as unknown as Worker;
let credit = 0;
let wake: (() => void) | null = null;

/**
 * Band buffers handed back once their bands are encoded, kept for the next bands and pictures: a
 * fresh buffer costs a page fault for every 4 KiB of it when first written. All are of one size,
 * room for the largest band of any picture no wider than a band's pixels; a band of a wider
 * picture gets a buffer of its own, not kept.
 */
const spareBands: ArrayBuffer[] = [];
let spareBandBytes = 0;
let sparesKept = 0;

function takeBand(width: number, rows: number): Uint8ClampedArray {
  const bytes = width * rows * 4;
  if (bytes <= spareBandBytes) {
    const spare = spareBands.pop();
    if (spare) return new Uint8ClampedArray(spare, 0, bytes);
    try {
      return new Uint8ClampedArray(new ArrayBuffer(spareBandBytes), 0, bytes);
    } catch (error) {
      if (error instanceof RangeError) throw outOfMemory('framed picture', width, rows, 4);
      throw error;
    }
  }
  return allocatePixels('framed picture', width, rows);
}

function giveBackBand(buffer: ArrayBuffer): void {
  if (buffer.byteLength === spareBandBytes && spareBands.length < sparesKept) spareBands.push(buffer);
}

/** Sizes the kept band buffers for bands of `size`; those of another size are let go. */
function keepBandsOf(size: BandSize): void {
  if (spareBandBytes !== size.pixels * 4) spareBands.length = 0;
  spareBandBytes = size.pixels * 4;
  // One more than may be out at once: the band being painted while the others are encoded.
  sparesKept = size.ahead + 1;
}

function send(message: FromFrameWorker, transfer: Transferable[] = []): void {
  scope.postMessage(message, transfer);
}

/** Waits until fewer than the allowed number of bands are out for encoding. */
function bandSlot(): Promise<void> {
  if (credit > 0) return Promise.resolve();
  return new Promise((resolve) => {
    wake = resolve;
  });
}

/** Now, as epoch milliseconds, comparable with the page's clock. */
const epochNow = () => performance.timeOrigin + performance.now();

/**
 * The picture to frame: rows decoded as the bands need them when the margin allows and a decoder
 * gives the file's rows as shown, or else the whole picture decoded first.
 */
async function openSource(request: FrameRequest): Promise<{ rows: PictureRowSource } | { whole: DecodedPicture }> {
  if (request.decoded) return { whole: request.decoded };
  let rows = needsWholePicture(request.options, true) ? null : await openPictureRows(request.file);
  if (rows && needsWholePicture(request.options, rows.opaque)) {
    rows.finish();
    rows = null;
  }
  return rows ? { rows } : { whole: await decodePicture(request.file, request.memoryAvailable) };
}

/** Side of the made-up picture the worker warms up on, and how often it is framed. */
const WARM_UP_SIDE = 512;
const WARM_UP_ROUNDS = 6;
/** Rows painted between two looks for a picture to frame. */
const WARM_UP_STEP = 32;

/** A JPEG file of photograph-like content (soft gradients, edges, grain), made by the web view. */
async function madeUpJpeg(): Promise<Blob> {
  const side = WARM_UP_SIDE;
  const canvas = new OffscreenCanvas(side, side);
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('Could not get 2d context');
  const image = ctx.createImageData(side, side);
  let seed = 7;
  for (let y = 0, i = 0; y < side; y++) {
    for (let x = 0; x < side; x++, i += 4) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      const grain = (seed >>> 27) - 16;
      const edge = ((x >> 6) + (y >> 6)) & 1 ? 40 : 0;
      image.data[i] = (x >> 2) + grain + edge;
      image.data[i + 1] = (y >> 2) + grain;
      image.data[i + 2] = ((x + y) >> 3) + grain - edge;
      image.data[i + 3] = 255;
    }
  }
  ctx.putImageData(image, 0, 0);
  return canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 });
}

/** Set once a picture is asked for: the warm-up then ends at its next step. */
let framingAsked = false;
/** Set while the page has said to hold the warm-up (an import or an export runs): it ends at its
 * next step, and goes on when the page sends the module again. */
let warmUpEnded = false;
let warmingNow = false;
/** Set once a warm-up has run to its end: it is not run again. */
let warmedUp = false;

/**
 * Readies the worker while it waits for its first picture: its band buffers made, and a made-up
 * picture framed a few times so that the decoding and painting code is the engine's fast code by
 * the time a photograph comes (see frameRehearsal). Gives way as soon as a picture is asked for.
 */
async function warmUp(bands: BandSize | undefined): Promise<void> {
  const file = await madeUpFile;
  if (bands && !framingAsked) keepBandsOf(bands);
  await rehearseFraming({
    open: async () => {
      const rows = await openJpeg(file);
      return rows && Object.assign(rows, { opaque: true });
    },
    takeBand,
    giveBack: giveBackBand,
    spares: bands ? bands.ahead + 1 : 0,
    rounds: WARM_UP_ROUNDS,
    step: WARM_UP_STEP,
    stopped: () => framingAsked || warmUpEnded,
    pause: () => new Promise((resolve) => setTimeout(resolve)),
  });
  if (!framingAsked && !warmUpEnded) warmedUp = true;
}

let warming: Promise<void> = Promise.resolve();

async function frame(request: FrameRequest): Promise<void> {
  framingAsked = true;
  await warming;
  const decodeStart = epochNow();
  const source = await openSource(request);
  const decodeEnd = epochNow();
  const rows = 'rows' in source ? source.rows : null;
  const whole = 'whole' in source ? source.whole : null;
  const sourceWidth = rows ? rows.width : whole!.width;
  const sourceHeight = rows ? rows.height : whole!.height;
  let finished = false;
  // Ends the decoding, also of a frame that fails half way, so that the decoder is free again.
  const finish = () => {
    if (!rows || finished) return null;
    finished = true;
    return rows.finish();
  };
  try {
    // Time spent decoding rows, which happens inside painting when they are decoded as needed.
    let decodeMs = 0;
    let painter;
    try {
      if (rows) {
        const timed = {
          width: rows.width,
          height: rows.height,
          opaque: rows.opaque,
          read(into: Uint8ClampedArray, count: number): number {
            const start = performance.now();
            const given = rows.read(into, count);
            decodeMs += performance.now() - start;
            return given;
          },
        };
        painter = createStreamingFramePainter(timed, request.options);
      } else {
        painter = createFramePainter(whole!, request.options);
      }
    } catch (error) {
      if (error instanceof RangeError) throw outOfMemory('frame of a picture', sourceWidth, sourceHeight, 4);
      throw error;
    }
    const { width, height } = painter;
    // RGB whenever every pixel is opaque, whatever the margin: a quarter smaller before compression.
    const channels = painter.opaque ? 3 : 4;
    const bandRows = Math.max(1, Math.min(height, Math.floor(request.bandPixels / width)));
    const bandCount = Math.ceil(height / bandRows);
    const damaged = whole ? (decoderDamage(whole.warning) ?? undefined) : undefined;
    send({ type: 'started', decodeStart, decodeEnd, sourceWidth, sourceHeight, streamed: rows !== null, width, height, channels, bandCount, damaged, decodedBy: rows ? rows.decodedBy : whole!.decodedBy });
    keepBandsOf({ pixels: request.bandPixels, ahead: request.bandsAhead });
    credit = request.bandsAhead;
    let above: Uint8ClampedArray | null = null;
    let paintMs = 0;
    for (let y = 0; y < height; y += bandRows) {
      const count = Math.min(bandRows, height - y);
      await bandSlot();
      credit -= 1;
      const band = takeBand(width, count);
      const paintStart = performance.now();
      painter.paintRows(y, count, band);
      paintMs += performance.now() - paintStart;
      const last = y + count >= height;
      const nextAbove = last ? null : band.slice((count - 1) * width * 4);
      const transfer: Transferable[] = above ? [band.buffer, above.buffer] : [band.buffer];
      send({ type: 'band', rows: band, above, width, channels, first: y === 0, last }, transfer);
      above = nextAbove;
    }
    // A file the decoder read with a warning is named once the rows are all decoded.
    const late = rows ? (decoderDamage(finish()) ?? undefined) : undefined;
    send({ type: 'done', paintMs: paintMs - decodeMs, decodeMs: rows ? decodeMs : undefined, damaged: late });
  } finally {
    try {
      finish();
    } catch {
      // The frame has already failed; the decoder's own error adds nothing.
    }
  }
}

function assemble(request: AssembleRequest): void {
  const { width, height, channels, bands } = request;
  let png: Uint8Array;
  try {
    png = assemblePng(width, height, channels, bands);
  } catch (error) {
    if (error instanceof RangeError) throw new Error(`Not enough memory for the PNG file of ${width} × ${height} pixels`);
    throw error;
  }
  send({ type: 'assembled', png }, [png.buffer]);
}

// The JPEG decoder's module comes from the page (see the 'module' message); the PNG decoder's is
// compiled here ahead of the first picture.
preparePngDecoder();
// The made-up picture is made while the page still gets the JPEG module; unused once a real
// picture has come first.
const madeUpFile: Promise<Uint8Array> = madeUpJpeg().then(async (blob) => new Uint8Array(await blob.arrayBuffer()));
madeUpFile.catch(() => {});

scope.onmessage = (event: MessageEvent<ToFrameWorker>) => {
  const message = event.data;
  if (message.type === 'module') {
    useJpegDecoderModule(message.module);
    // Only a head start: whatever fails here is met again, and reported, when a picture is framed.
    warmUpEnded = false;
    if (!framingAsked && !warmingNow && !warmedUp) {
      warmingNow = true;
      warming = warmUp(message.bands)
        .catch((error: unknown) => {
          console.warn('The framing worker could not make its warm-up picture; its first picture starts cold:', error);
        })
        .finally(() => {
          warmingNow = false;
        });
    }
    return;
  }
  if (message.type === 'end-warm-up') {
    warmUpEnded = true;
    return;
  }
  if (message.type === 'encoded') {
    if (message.spare) giveBackBand(message.spare);
    credit += 1;
    const resume = wake;
    wake = null;
    resume?.();
    return;
  }
  const fail = (error: unknown) =>
    send({
      type: 'failed',
      message: error instanceof Error ? error.message : String(error),
      undecodable: error instanceof UndecodablePicture,
      damaged: error instanceof DamagedPicture ? error.damage : undefined,
    });
  if (message.type === 'assemble') {
    try {
      assemble(message);
    } catch (error) {
      fail(error);
    }
    return;
  }
  frame(message).catch(fail);
};
