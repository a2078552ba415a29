// The page's JPEG decoder: libjpeg-turbo of the version the web view links, compiled to
// WebAssembly by wasm/jpeg/build.sh with the web view's decoding options, so its pixels are the web
// view's. It gives a picture row by row into buffers the caller owns, at full size or at 1/2, 1/4 or
// 1/8 of it, and reports the library's warnings (a file that ends early, corrupt data).
//
// One instance per worker, kept from picture to picture so that its memory is reused. A fatal
// error of the library leaves the instance's stack unwound, so that instance is dropped and the
// next picture gets a new one.

const DECODER_URL = new URL('../../../build/wasm/jpeg.wasm', import.meta.url);

/** Rows decoded into the module's memory per call before they are copied out. */
const CHUNK_ROWS = 16;

interface DecoderExports {
  memory: WebAssembly.Memory;
  buffer_alloc(size: number): number;
  buffer_free(pointer: number): void;
  decoder_new(): number;
  decoder_free(decoder: number): void;
  decoder_start(decoder: number, data: number, size: number, scaleDenom: number): number;
  decoder_width(decoder: number): number;
  decoder_height(decoder: number): number;
  decoder_read(decoder: number, out: number, rows: number): number;
  decoder_finish(decoder: number): void;
  decoder_warnings(decoder: number): number;
  decoder_first_warning(decoder: number): number;
  decoder_warning_text(decoder: number): number;
  decoder_ended_early(decoder: number): number;
}

/** What libjpeg said about a picture it could decode only by filling in or skipping data. */
export interface JpegWarning {
  /** How many warnings the library gave for the picture. */
  count: number;
  /** libjpeg's message code of the first one. */
  code: number;
  /** Its text, such as "Premature end of JPEG file" or "Corrupt JPEG data: bad Huffman code". */
  message: string;
  /** The file ended before the picture did; the rows after that point are filled in. */
  endedEarly: boolean;
}

/** A picture being decoded, top to bottom. */
export interface JpegRows {
  /** Size of the rows given (the picture's size divided by the scale asked for, rounded up). */
  readonly width: number;
  readonly height: number;
  /** How many rows have been given so far. */
  readonly row: number;
  /**
   * Decodes up to `rows` further rows of straight RGBA (alpha 255) into the start of `into`, which
   * must hold them; returns how many it gave (fewer only at the picture's end).
   */
  read(into: Uint8Array | Uint8ClampedArray, rows: number): number;
  /** Ends the picture (also when not every row was read); its warnings, null when there were none. */
  finish(): JpegWarning | null;
}

class DecoderFailure extends Error {}

/** One compiled module per worker; a failed load is tried again next time. */
let compiled: Promise<WebAssembly.Module> | null = null;

function compiledDecoder(): Promise<WebAssembly.Module> {
  compiled ??= (async () => {
    const response = await fetch(DECODER_URL);
    if (!response.ok) throw new Error(`The JPEG decoder could not be loaded (${response.status})`);
    return WebAssembly.compile(await response.arrayBuffer());
  })().catch((error: unknown) => {
    compiled = null;
    throw error;
  });
  return compiled;
}

/** Loads and compiles the decoder ahead of the first picture; a failure is met again then. */
export function prepareJpegDecoder(): void {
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

function text(exports: DecoderExports, pointer: number): string {
  const memory = new Uint8Array(exports.memory.buffer);
  let end = pointer;
  while (memory[end] !== 0) end++;
  return new TextDecoder().decode(memory.subarray(pointer, end));
}

async function instance(): Promise<Instance> {
  if (current && !current.busy) return current;
  const module = await compiledDecoder();
  let exports: DecoderExports | null = null;
  const unexpected = () => {
    throw new DecoderFailure('The JPEG decoder called the system, which it never should');
  };
  const made = await WebAssembly.instantiate(module, {
    ostrel: {
      fail: (message: number) => {
        throw new DecoderFailure(exports ? text(exports, message) : 'JPEG decoding failed');
      },
    },
    wasi_snapshot_preview1: { fd_close: unexpected, fd_seek: unexpected, fd_write: unexpected, proc_exit: unexpected },
  });
  exports = made.exports as unknown as DecoderExports;
  const decoder = exports.decoder_new();
  if (!decoder) throw new Error('Not enough memory for the JPEG decoder');
  const fresh: Instance = { exports, decoder, scratch: 0, scratchBytes: 0, busy: false };
  // A second picture opened while one is still being read gets an instance of its own.
  if (!current || !current.busy) current = fresh;
  return fresh;
}

function drop(inst: Instance): void {
  if (current === inst) current = null;
}

function allocate(exports: DecoderExports, bytes: number, what: string): number {
  const pointer = exports.buffer_alloc(bytes);
  if (!pointer) throw new RangeError(`Not enough memory in the JPEG decoder for ${what}`);
  return pointer;
}

/**
 * Starts decoding the JPEG file `bytes` at 1/`scaleDenom` of its size (1, 2, 4 or 8). Null when the
 * file is in a colour space the web view converts itself (CMYK, YCCK). Throws with libjpeg's message
 * when the file cannot be decoded.
 */
export async function openJpeg(bytes: Uint8Array, scaleDenom: 1 | 2 | 4 | 8 = 1): Promise<JpegRows | null> {
  const inst = await instance();
  const { exports, decoder } = inst;
  inst.busy = true;
  let data = 0;
  const fail = (error: unknown): never => {
    // After a failure inside the module its stack is not unwound: never use this instance again.
    if (error instanceof DecoderFailure || error instanceof WebAssembly.RuntimeError) drop(inst);
    else if (data) exports.buffer_free(data);
    inst.busy = false;
    throw error instanceof DecoderFailure ? new Error(`JPEG decoding failed: ${error.message}`) : error;
  };
  let width = 0;
  let height = 0;
  try {
    data = allocate(exports, bytes.length, 'the file');
    new Uint8Array(exports.memory.buffer, data, bytes.length).set(bytes);
    if (!exports.decoder_start(decoder, data, bytes.length, scaleDenom)) {
      exports.buffer_free(data);
      inst.busy = false;
      return null;
    }
    width = exports.decoder_width(decoder);
    height = exports.decoder_height(decoder);
    const rowBytes = width * 4 * CHUNK_ROWS;
    if (inst.scratchBytes < rowBytes) {
      if (inst.scratch) exports.buffer_free(inst.scratch);
      inst.scratch = 0;
      inst.scratchBytes = 0;
      inst.scratch = allocate(exports, rowBytes, 'a strip of rows');
      inst.scratchBytes = rowBytes;
    }
  } catch (error) {
    return fail(error);
  }
  let row = 0;
  let finished = false;
  const finish = (): JpegWarning | null => {
    if (finished) throw new Error('This JPEG picture is already finished');
    finished = true;
    try {
      exports.decoder_finish(decoder);
    } catch (error) {
      fail(error);
    }
    exports.buffer_free(data);
    const count = exports.decoder_warnings(decoder);
    const warning =
      count === 0
        ? null
        : {
            count,
            code: exports.decoder_first_warning(decoder),
            message: text(exports, exports.decoder_warning_text(decoder)),
            endedEarly: exports.decoder_ended_early(decoder) !== 0,
          };
    inst.busy = false;
    return warning;
  };
  return {
    width,
    height,
    get row() {
      return row;
    },
    read(into, rows) {
      if (finished) throw new Error('This JPEG picture is already finished');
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
    finish,
  };
}
