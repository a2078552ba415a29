// The page's PNG decoder: libpng and zlib of the versions the web view links, compiled to
// WebAssembly by wasm/png/build.sh with the transforms the web view's decoder asks of them, so its
// rows are the web view's. It gives a picture row by row into buffers the caller owns, so that no
// whole copy of the picture is made besides the caller's.
//
// One instance per worker, kept from picture to picture so that its memory is reused. A fatal
// error of the library leaves the instance's stack unwound, so that instance is dropped and the
// next picture gets a new one.
import { allocateIn, instantiateModule, moduleLoader, ModuleFailure, type ModuleExports } from './wasmModule';

const DECODER_URL = new URL('../../../build/wasm/png.wasm', import.meta.url);
const DECODER = 'PNG decoder';

/** Rows decoded into the module's memory per call before they are copied out. */
const CHUNK_ROWS = 16;

interface DecoderExports extends ModuleExports {
  decoder_new(): number;
  decoder_free(decoder: number): void;
  decoder_start(decoder: number, data: number, size: number): number;
  decoder_width(decoder: number): number;
  decoder_height(decoder: number): number;
  decoder_has_alpha(decoder: number): number;
  decoder_read(decoder: number, out: number, rows: number): number;
  decoder_finish(decoder: number): void;
}

/** A PNG picture being decoded, top to bottom. */
export interface PngRows {
  readonly width: number;
  readonly height: number;
  /** The rows carry alpha of their own (an alpha channel or a transparency chunk). */
  readonly hasAlpha: boolean;
  /** How many rows have been given so far. */
  readonly row: number;
  /**
   * Decodes up to `rows` further rows of straight RGBA (alpha 255 where the file has none) into the
   * start of `into`, which must hold them; returns how many it gave (fewer only at the end).
   */
  read(into: Uint8Array | Uint8ClampedArray, rows: number): number;
  /**
   * Ends the picture (nothing more to do after a failure); when every row was read, also checks
   * what follows them in the file.
   */
  finish(): void;
}

const compiledDecoder = moduleLoader(DECODER_URL, 'The PNG decoder');

/** Loads and compiles the decoder ahead of the first picture; a failure is met again then. */
export function preparePngDecoder(): void {
  compiledDecoder().catch(() => {});
}

interface Instance {
  exports: DecoderExports;
  decoder: number;
  /** A buffer of the module's memory that rows are decoded into, kept for the next picture. */
  scratch: number;
  scratchBytes: number;
  busy: boolean;
}

let current: Instance | null = null;

async function instance(): Promise<Instance> {
  if (current && !current.busy) return current;
  const exports = await instantiateModule<DecoderExports>(await compiledDecoder(), 'The PNG decoder');
  const decoder = exports.decoder_new();
  if (!decoder) throw new Error('Not enough memory for the PNG decoder');
  const fresh: Instance = { exports, decoder, scratch: 0, scratchBytes: 0, busy: false };
  // A second picture opened while one is still being read gets an instance of its own.
  if (!current || !current.busy) current = fresh;
  return fresh;
}

/**
 * Starts decoding the PNG file `bytes`. Null for an interlaced file, whose rows are known only once
 * every pass is read. Throws with libpng's message when the file cannot be decoded.
 */
export async function openPng(bytes: Uint8Array): Promise<PngRows | null> {
  const inst = await instance();
  const { exports, decoder } = inst;
  inst.busy = true;
  let data = 0;
  const fail = (error: unknown): never => {
    // After a failure inside the module its stack is not unwound: never use this instance again.
    if (error instanceof ModuleFailure || error instanceof WebAssembly.RuntimeError) {
      if (current === inst) current = null;
    } else if (data) {
      exports.buffer_free(data);
    }
    inst.busy = false;
    throw error instanceof ModuleFailure ? new Error(`PNG decoding failed: ${error.message}`) : error;
  };
  let width = 0;
  let height = 0;
  let hasAlpha = false;
  try {
    data = allocateIn(exports, bytes.length, 'the file', DECODER);
    new Uint8Array(exports.memory.buffer, data, bytes.length).set(bytes);
    if (!exports.decoder_start(decoder, data, bytes.length)) {
      exports.decoder_finish(decoder);
      exports.buffer_free(data);
      inst.busy = false;
      return null;
    }
    width = exports.decoder_width(decoder);
    height = exports.decoder_height(decoder);
    hasAlpha = exports.decoder_has_alpha(decoder) !== 0;
    const rowBytes = width * 4 * CHUNK_ROWS;
    if (inst.scratchBytes < rowBytes) {
      if (inst.scratch) exports.buffer_free(inst.scratch);
      inst.scratch = 0;
      inst.scratchBytes = 0;
      inst.scratch = allocateIn(exports, rowBytes, 'a strip of rows', DECODER);
      inst.scratchBytes = rowBytes;
    }
  } catch (error) {
    return fail(error);
  }
  let row = 0;
  let finished = false;
  const ensureOpen = () => {
    if (finished) throw new Error('This PNG picture is already finished');
  };
  return {
    width,
    height,
    hasAlpha,
    get row() {
      return row;
    },
    read(into, rows) {
      ensureOpen();
      if (into.length < rows * width * 4) throw new RangeError(`A buffer of ${into.length} bytes cannot hold ${rows} rows of ${width} pixels`);
      let given = 0;
      try {
        while (given < rows) {
          const ask = Math.min(CHUNK_ROWS, rows - given);
          const got = exports.decoder_read(decoder, inst.scratch, ask);
          if (got === 0) break;
          // The memory's buffer changes when it grows: take it anew after every call.
          into.set(new Uint8Array(exports.memory.buffer, inst.scratch, got * width * 4), given * width * 4);
          given += got;
          if (got < ask) break;
        }
      } catch (error) {
        finished = true;
        fail(error);
      }
      row += given;
      return given;
    },
    finish() {
      // After a failure the picture is already let go.
      if (finished) return;
      finished = true;
      try {
        exports.decoder_finish(decoder);
      } catch (error) {
        fail(error);
      }
      exports.buffer_free(data);
      inst.busy = false;
    },
  };
}
