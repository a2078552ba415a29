// The page's PNG decoder: libpng and zlib of the versions the web view links, compiled to
// WebAssembly by wasm/png/build.sh with the transforms the web view's decoder asks of them, so its
// rows are the web view's. It gives a picture row by row into buffers the caller owns, so that no
// whole copy of the picture is made besides the caller's.
//
// One instance per worker, kept from picture to picture so that its memory is reused. A fatal
// error of the library leaves the instance's stack unwound, so that instance is dropped and the
// next picture gets a new one.
import { RowDecoders, type RowDecoderExports } from './wasmModule';

interface DecoderExports extends RowDecoderExports {
  decoder_start(decoder: number, data: number, size: number): number;
  decoder_has_alpha(decoder: number): number;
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

const decoders = new RowDecoders<DecoderExports>(() => new URL('../../../build/wasm/png.wasm', import.meta.url), 'PNG');

/** Loads and compiles the decoder ahead of the first picture; a failure is met again then. */
export function preparePngDecoder(): void {
  decoders.prepare();
}

/**
 * Starts decoding the PNG file `bytes`. Null for an interlaced file, whose rows are known only once
 * every pass is read. Throws with libpng's message when the file cannot be decoded.
 */
export async function openPng(bytes: Uint8Array): Promise<PngRows | null> {
  const picture = await decoders.open(bytes, (exports, decoder, data, size) => exports.decoder_start(decoder, data, size));
  if (!picture) return null;
  return {
    width: picture.width,
    height: picture.height,
    hasAlpha: picture.exports.decoder_has_alpha(picture.decoder) !== 0,
    get row() {
      return picture.row;
    },
    read: (into, rows) => picture.read(into, rows),
    finish: () => picture.finish(() => undefined),
  };
}
