// The page's JPEG encoder: the compressing half of the libjpeg-turbo module that also decodes the
// page's JPEG files (wasm/jpeg/encoder.c). It encodes a small picture in a worker without a canvas,
// a Blob or a read back: the web view's encoder takes all three, and they cost a thumbnail worker
// more than the encoding itself.
//
// One instance per worker, kept from picture to picture so that its memory is reused. A fatal error
// of the library leaves the instance's stack unwound, so that instance is dropped and the next
// picture gets a new one.
import { compileJpegDecoder } from '../picture/jpegDecoder';
import { allocateIn, instantiateModule, ModuleFailure, type ModuleExports } from '../picture/wasmModule';

interface EncoderExports extends ModuleExports {
  encoder_new(): number;
  encoder_encode(encoder: number, rgba: number, width: number, height: number, quality: number): number;
  encoder_output(encoder: number): number;
}

/** The largest side libjpeg writes. */
export const JPEG_MAX_SIDE = 65_500;

interface Instance {
  exports: EncoderExports;
  encoder: number;
  /** A buffer of the module's memory that pictures are copied into, kept for the next one. */
  input: number;
  inputBytes: number;
}

let current: Promise<Instance> | null = null;

async function instance(): Promise<Instance> {
  current ??= (async () => {
    const exports = await instantiateModule<EncoderExports>(await compileJpegDecoder(), 'The JPEG encoder');
    const encoder = exports.encoder_new();
    if (!encoder) throw new Error('Not enough memory for the JPEG encoder');
    return { exports, encoder, input: 0, inputBytes: 0 };
  })();
  try {
    return await current;
  } catch (error) {
    current = null;
    throw error;
  }
}

/**
 * Makes the worker's encoder ahead of its first picture (making it took the first thumbnail of each
 * worker a quarter of a second); a failure is met again then.
 */
export function prepareJpegEncoder(): void {
  instance().catch(() => {});
}

/**
 * The JPEG file of the `width` × `height` picture `rgba` (straight RGBA, rows top to bottom; alpha
 * is left out, so the picture should be opaque) at libjpeg quality `quality` (1 to 100), baseline,
 * with colour planes at half the size each way, Huffman tables made for the picture and no colour
 * profile: the web view's encoder's file for the same pixels, without the profile it adds.
 */
export async function encodeJpeg(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number, quality: number): Promise<Uint8Array> {
  for (const [name, side] of [['width', width], ['height', height]] as const) {
    if (!Number.isInteger(side) || side < 1 || side > JPEG_MAX_SIDE) {
      throw new RangeError(`A JPEG file's ${name} must be a whole number from 1 to ${JPEG_MAX_SIDE}, not ${side}`);
    }
  }
  if (!Number.isInteger(quality) || quality < 1 || quality > 100) {
    throw new RangeError(`A JPEG quality must be a whole number from 1 to 100, not ${quality}`);
  }
  const bytes = width * height * 4;
  if (rgba.length !== bytes) throw new RangeError(`${width} × ${height} RGBA pixels take ${bytes} bytes, not ${rgba.length}`);
  const inst = await instance();
  const { exports, encoder } = inst;
  try {
    if (inst.inputBytes < bytes) {
      if (inst.input) exports.buffer_free(inst.input);
      inst.input = 0;
      inst.inputBytes = 0;
      inst.input = allocateIn(exports, bytes, 'the picture', 'JPEG encoder');
      inst.inputBytes = bytes;
    }
    new Uint8Array(exports.memory.buffer, inst.input, bytes).set(rgba);
    const size = exports.encoder_encode(encoder, inst.input, width, height, quality);
    // The memory's buffer may have grown during the encoding: take it anew.
    return new Uint8Array(exports.memory.buffer, exports.encoder_output(encoder), size).slice();
  } catch (error) {
    if (error instanceof ModuleFailure || error instanceof WebAssembly.RuntimeError) {
      // Its stack is not unwound: never use this instance again.
      if (current && (await current) === inst) current = null;
      throw new Error(`JPEG encoding failed: ${error.message}`);
    }
    throw error;
  }
}
