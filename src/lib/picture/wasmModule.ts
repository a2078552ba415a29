// Loading the page's decoders that are C libraries compiled to WebAssembly (wasm/*/build.sh): each
// module is fetched and compiled once per worker, and instantiated with the one import it needs, the
// `fail` through which the library's fatal errors end a call.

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

/**
 * The compiler of the module at `url`, which `what` names in errors ("The PNG decoder"): the first
 * call loads and compiles it, later calls share that; a failed load is tried again next time.
 */
export function moduleLoader(url: URL, what: string): () => Promise<WebAssembly.Module> {
  let compiled: Promise<WebAssembly.Module> | null = null;
  return () => {
    compiled ??= (async () => {
      const response = await fetch(url);
      if (!response.ok) throw new Error(`${what} could not be loaded (${response.status})`);
      return WebAssembly.compile(await response.arrayBuffer());
    })().catch((error: unknown) => {
      compiled = null;
      throw error;
    });
    return compiled;
  };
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
