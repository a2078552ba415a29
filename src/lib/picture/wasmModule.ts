// The page's decoders that are C libraries compiled to WebAssembly (wasm/*/build.sh): each module is
// fetched and compiled once per worker, instantiated with the one import it needs (the `fail`
// through which the library's fatal errors end a call), and read a strip of rows at a time into
// buffers the caller owns.

/** A fatal error of the library inside a module: that instance's stack is left unwound, so it is
 * never used again. */
export class ModuleFailure extends Error {}

/** What every decoder module gives: its memory and a pair of allocation functions. */
export interface ModuleExports {
  memory: WebAssembly.Memory;
  buffer_alloc(size: number): number;
  buffer_free(pointer: number): void;
}

/** The NUL-terminated text at `pointer` in the module's memory. */
export function moduleText(exports: ModuleExports, pointer: number): string {
  const memory = new Uint8Array(exports.memory.buffer);
  let end = pointer;
  while (memory[end] !== 0) end++;
  return new TextDecoder().decode(memory.subarray(pointer, end));
}

/** Loads and compiles a module once; `use` hands it one compiled elsewhere instead. */
export interface ModuleLoader {
  (): Promise<WebAssembly.Module>;
  /** Takes `module` as the one to use, unless loading one has begun already. */
  use(module: WebAssembly.Module): void;
}

/**
 * The compiler of the module at `url()`, which `what` names in errors ("The PNG decoder"): the first
 * call loads and compiles it, later calls share that; a failed load is tried again next time. The
 * address is asked for only then: a page bundled by other means may have no base to resolve it.
 */
export function moduleLoader(url: () => URL, what: string): ModuleLoader {
  let compiled: Promise<WebAssembly.Module> | null = null;
  const load = () => {
    compiled ??= (async () => {
      const response = await fetch(url());
      if (!response.ok) throw new Error(`${what} could not be loaded (${response.status})`);
      return WebAssembly.compile(await response.arrayBuffer());
    })().catch((error: unknown) => {
      compiled = null;
      throw error;
    });
    return compiled;
  };
  return Object.assign(load, {
    use(module: WebAssembly.Module) {
      compiled ??= Promise.resolve(module);
    },
  });
}

/** A new instance of `module`, whose library's fatal errors throw ModuleFailure with its message. */
export async function instantiateModule<T extends ModuleExports>(module: WebAssembly.Module, what: string): Promise<T> {
  let exports: T | null = null;
  const unexpected = () => {
    throw new ModuleFailure(`${what} called the system, which it never should`);
  };
  const made = await WebAssembly.instantiate(module, {
    ostrel: {
      fail: (message: number) => {
        throw new ModuleFailure(exports ? moduleText(exports, message) : `${what} failed`);
      },
    },
    wasi_snapshot_preview1: { fd_close: unexpected, fd_seek: unexpected, fd_write: unexpected, proc_exit: unexpected },
  });
  exports = made.exports as unknown as T;
  return exports;
}

/** `bytes` bytes of the module's memory, or a RangeError naming `what` they were for. */
export function allocateIn(exports: ModuleExports, bytes: number, what: string, decoder: string): number {
  const pointer = exports.buffer_alloc(bytes);
  if (!pointer) throw new RangeError(`Not enough memory in the ${decoder} for ${what}`);
  return pointer;
}

/** The functions every row-by-row decoder module gives besides its memory. */
export interface RowDecoderExports extends ModuleExports {
  decoder_new(): number;
  decoder_width(decoder: number): number;
  decoder_height(decoder: number): number;
  decoder_read(decoder: number, out: number, rows: number): number;
  decoder_finish(decoder: number): void;
}

interface Instance<E> {
  exports: E;
  decoder: number;
  /** A buffer of the module's memory that rows are decoded into, kept for the next picture. */
  scratch: number;
  scratchBytes: number;
  busy: boolean;
}

/** A picture open in a decoder module, read top to bottom. */
export interface OpenPicture<E> {
  readonly exports: E;
  readonly decoder: number;
  readonly width: number;
  readonly height: number;
  /** How many rows have been given so far. */
  readonly row: number;
  /** Decodes up to `rows` further rows of RGBA into the start of `into`; how many it gave. */
  read(into: Uint8Array | Uint8ClampedArray, rows: number): number;
  /**
   * Ends the picture and lets the instance go; `before` runs after the module's own ending, while
   * the instance is still this picture's (to read what it says about the picture). Nothing more to
   * do after a failure; a second ending is an error.
   */
  finish<T>(before: () => T): T | undefined;
}

/** Rows decoded into the module's memory per call before they are copied out. */
const CHUNK_ROWS = 16;

/**
 * The instances of one decoder module in this worker: one kept from picture to picture so that its
 * memory is reused, and a fresh one for a picture opened while another is being read. A fatal error
 * of the library leaves an instance's stack unwound, so that instance is dropped and the next picture
 * gets a new one.
 */
export class RowDecoders<E extends RowDecoderExports> {
  private current: Instance<E> | null = null;
  private readonly load: ModuleLoader;

  /** `name` is the format, as errors name the decoder ("JPEG", "PNG"). */
  constructor(
    url: () => URL,
    private readonly name: string,
  ) {
    this.load = moduleLoader(url, `The ${name} decoder`);
  }

  /** Loads and compiles the module ahead of the first picture; a failure is met again then. */
  prepare(): void {
    this.load().catch(() => {});
  }

  /** The compiled module, loaded and compiled on first need. */
  compiled(): Promise<WebAssembly.Module> {
    return this.load();
  }

  /** Takes the module compiled elsewhere (see ModuleLoader.use). */
  use(module: WebAssembly.Module): void {
    this.load.use(module);
  }

  private async instance(): Promise<Instance<E>> {
    if (this.current && !this.current.busy) return this.current;
    const exports = await instantiateModule<E>(await this.load(), `The ${this.name} decoder`);
    const decoder = exports.decoder_new();
    if (!decoder) throw new Error(`Not enough memory for the ${this.name} decoder`);
    const fresh: Instance<E> = { exports, decoder, scratch: 0, scratchBytes: 0, busy: false };
    if (!this.current || !this.current.busy) this.current = fresh;
    return fresh;
  }

  /**
   * Copies the file `bytes` into an instance and calls `start(exports, decoder, data, size)`, which
   * reads its headers and gets the decoder ready to give rows; null when `start` answers 0 (a file
   * this decoder leaves to the web view). Throws with the library's message when the file cannot
   * be decoded ("<name> decoding failed: …").
   */
  async open(bytes: Uint8Array, start: (exports: E, decoder: number, data: number, size: number) => number): Promise<OpenPicture<E> | null> {
    const inst = await this.instance();
    const { exports, decoder } = inst;
    const what = `${this.name} decoder`;
    inst.busy = true;
    let data = 0;
    const fail = (error: unknown): never => {
      // After a failure inside the module its stack is not unwound: never use this instance again.
      if (error instanceof ModuleFailure || error instanceof WebAssembly.RuntimeError) {
        if (this.current === inst) this.current = null;
      } else if (data) {
        exports.buffer_free(data);
      }
      inst.busy = false;
      throw error instanceof ModuleFailure ? new Error(`${this.name} decoding failed: ${error.message}`) : error;
    };
    let width = 0;
    let height = 0;
    try {
      data = allocateIn(exports, bytes.length, 'the file', what);
      new Uint8Array(exports.memory.buffer, data, bytes.length).set(bytes);
      if (!start(exports, decoder, data, bytes.length)) {
        exports.decoder_finish(decoder);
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
        inst.scratch = allocateIn(exports, rowBytes, 'a strip of rows', what);
        inst.scratchBytes = rowBytes;
      }
    } catch (error) {
      return fail(error);
    }
    let row = 0;
    let ended: 'no' | 'finished' | 'failed' = 'no';
    const name = this.name;
    return {
      exports,
      decoder,
      width,
      height,
      get row() {
        return row;
      },
      read(into, rows) {
        if (ended !== 'no') throw new Error(`This ${name} picture is already finished`);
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
          ended = 'failed';
          fail(error);
        }
        row += given;
        return given;
      },
      finish(before) {
        if (ended === 'failed') return undefined;
        if (ended === 'finished') throw new Error(`This ${name} picture is already finished`);
        ended = 'failed';
        try {
          exports.decoder_finish(decoder);
        } catch (error) {
          fail(error);
        }
        ended = 'finished';
        exports.buffer_free(data);
        const result = before();
        inst.busy = false;
        return result;
      },
    };
  }
}
