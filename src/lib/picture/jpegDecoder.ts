// The page's JPEG decoder: libjpeg-turbo of the version the web view links, compiled to
// WebAssembly by wasm/jpeg/build.sh with the web view's decoding options, so its pixels are the web
// view's. It gives a picture row by row into buffers the caller owns, at full size or at 1/2, 1/4 or
// 1/8 of it, and reports the library's warnings (a file that ends early, corrupt data).
//
// One instance per worker, kept from picture to picture so that its memory is reused. A fatal
// error of the library leaves the instance's stack unwound, so that instance is dropped and the
// next picture gets a new one.
import type { PictureRows } from './pictureRows';
import { moduleText, RowDecoders, type RowDecoderExports } from './wasmModule';

interface DecoderExports extends RowDecoderExports {
  decoder_start(decoder: number, data: number, size: number, scaleDenom: number): number;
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

/**
 * A JPEG picture being decoded, top to bottom, in rows of straight RGBA (alpha 255), each the
 * picture's size divided by the scale asked for, rounded up. Its ending gives the library's warnings,
 * null when there were none.
 */
export type JpegRows = PictureRows<JpegWarning | null>;

const decoders = new RowDecoders<DecoderExports>(() => new URL('../../../build/wasm/jpeg.wasm', import.meta.url), 'JPEG');

/** The decoder's compiled module, loaded and compiled on first need. */
export function compileJpegDecoder(): Promise<WebAssembly.Module> {
  return decoders.compiled();
}

/**
 * Takes the decoder's module compiled elsewhere (the page compiles it once for all its workers:
 * compiling it took every worker a second or more, all at once), unless this one has begun
 * compiling its own.
 */
export function useJpegDecoderModule(module: WebAssembly.Module): void {
  decoders.use(module);
}

/**
 * Starts decoding the JPEG file `bytes` at 1/`scaleDenom` of its size (1, 2, 4 or 8). Null when the
 * file is in a colour space the web view converts itself (CMYK, YCCK). Throws with libjpeg's message
 * when the file cannot be decoded.
 */
export async function openJpeg(bytes: Uint8Array, scaleDenom: 1 | 2 | 4 | 8 = 1): Promise<JpegRows | null> {
  const picture = await decoders.open(bytes, (exports, decoder, data, size) => exports.decoder_start(decoder, data, size, scaleDenom));
  if (!picture) return null;
  const { exports, decoder } = picture;
  const warning = (): JpegWarning | null => {
    const count = exports.decoder_warnings(decoder);
    if (count === 0) return null;
    return {
      count,
      code: exports.decoder_first_warning(decoder),
      message: moduleText(exports, exports.decoder_warning_text(decoder)),
      endedEarly: exports.decoder_ended_early(decoder) !== 0,
    };
  };
  return {
    width: picture.width,
    height: picture.height,
    get row() {
      return picture.row;
    },
    read: (into, rows) => picture.read(into, rows),
    finish: () => picture.finish(warning) ?? null,
  };
}
