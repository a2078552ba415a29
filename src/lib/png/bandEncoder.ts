// The PNG band encoder compiled to WebAssembly (wasm/deflate): Up filter, libdeflate at level 1,
// and the IDAT chunk around each band. Bands encoded one after another by one encoder join into one
// zlib stream: every band but the last ends on a byte boundary with no final block.
import type { BandPlace, Channels, EncodedBand } from './png';

interface BandExports {
  memory: WebAssembly.Memory;
  _initialize(): void;
  band_input(size: number): number;
  band_output(): number;
  band_adler(): number;
  band_scanline_bytes(): number;
  band_deflate(size: number, flags: number): number;
  band_encode(width: number, rows: number, channels: number, flags: number): number;
}

const HAS_ABOVE = 1;
const FIRST = 2;
const LAST = 4;

/**
 * Memory an encoder may keep between bands. A band of about a megapixel needs some 12 MB (its
 * pixels, its scanlines and the compressed chunk); an unusually wide picture's band can need far
 * more, and a WebAssembly memory never shrinks, so past this the instance is dropped and the next
 * band gets a fresh one.
 */
export const ENCODER_MEMORY_BUDGET = 64 * 1024 * 1024;

function flagsOf(place: BandPlace): number {
  return (place.first ? FIRST : 0) | (place.last ? LAST : 0);
}

export class BandEncoder {
  private instance: BandExports | null = null;

  private constructor(private readonly module: WebAssembly.Module) {}

  /** Compiles the encoder from the .wasm file's bytes, or fetches them first from a URL. */
  static async load(source: string | URL | BufferSource): Promise<BandEncoder> {
    return new BandEncoder(await BandEncoder.compile(source));
  }

  /** The encoder's module, compiled from the .wasm file's bytes or from those at a URL. */
  static async compile(source: string | URL | BufferSource): Promise<WebAssembly.Module> {
    const bytes = typeof source === 'string' || source instanceof URL ? await (await fetch(source)).arrayBuffer() : source;
    return WebAssembly.compile(bytes);
  }

  /** An encoder of a module compiled elsewhere (see compile). */
  static of(module: WebAssembly.Module): BandEncoder {
    return new BandEncoder(module);
  }

  /** Filters and deflates one band of straight-alpha RGBA rows into a whole IDAT chunk. */
  encodeBand(
    rows: Uint8Array | Uint8ClampedArray,
    above: Uint8Array | Uint8ClampedArray | null,
    width: number,
    channels: Channels,
    place: BandPlace,
  ): EncodedBand {
    const rowBytes = width * 4;
    if (!Number.isInteger(width) || width < 1 || rows.length % rowBytes !== 0) {
      throw new Error(`A band of ${rows.length} bytes is not whole rows of ${width} RGBA pixels`);
    }
    if (above && above.length !== rowBytes) throw new Error(`The row above holds ${above.length} bytes, not ${rowBytes}`);
    const wasm = this.exports();
    const at = this.input(wasm, (above ? rowBytes : 0) + rows.length);
    const heap = new Uint8Array(wasm.memory.buffer);
    if (above) heap.set(above, at);
    heap.set(rows, at + (above ? rowBytes : 0));
    const size = wasm.band_encode(width, rows.length / rowBytes, channels, flagsOf(place) | (above ? HAS_ABOVE : 0));
    return this.result(wasm, size, 'PNG band');
  }

  /**
   * Deflates `bytes` as one part of a zlib stream: with the stream's header when `place.first`,
   * ending the stream when `place.last`. The parts of a stream, joined in order and followed by
   * the Adler-32 of all their bytes, are the whole stream.
   */
  deflatePart(bytes: Uint8Array, place: BandPlace): { data: Uint8Array; adler: number; length: number } {
    const wasm = this.exports();
    const at = this.input(wasm, bytes.length);
    new Uint8Array(wasm.memory.buffer).set(bytes, at);
    const { chunk, adler, length } = this.result(wasm, wasm.band_deflate(bytes.length, flagsOf(place)), 'deflate part');
    return { data: chunk, adler, length };
  }

  /** Bytes of WebAssembly memory the encoder holds now. */
  heldBytes(): number {
    return this.instance ? this.instance.memory.buffer.byteLength : 0;
  }

  private exports(): BandExports {
    if (!this.instance) {
      const exports = new WebAssembly.Instance(this.module, {}).exports as unknown as BandExports;
      exports._initialize();
      this.instance = exports;
    }
    return this.instance;
  }

  private input(wasm: BandExports, size: number): number {
    const at = wasm.band_input(size);
    if (!at) this.outOfMemory(size);
    return at;
  }

  private result(wasm: BandExports, size: number, what: string): EncodedBand {
    if (!size) this.outOfMemory(0, what);
    const chunk = new Uint8Array(wasm.memory.buffer, wasm.band_output(), size).slice();
    const band = { chunk, adler: wasm.band_adler() >>> 0, length: wasm.band_scanline_bytes() };
    if (this.heldBytes() > ENCODER_MEMORY_BUDGET) this.instance = null;
    return band;
  }

  private outOfMemory(size: number, what = 'input'): never {
    // What it holds may be part of the trouble: the next call starts afresh.
    this.instance = null;
    throw new Error(`Not enough memory to encode the ${what}${size ? ` of ${size} bytes` : ''}`);
  }
}
