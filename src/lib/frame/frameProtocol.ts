// Messages between the page and the workers that frame a picture and encode its bands.
import type { ProcessingOptions } from '../appState';
import type { SourcePixels } from './framePixels';
import type { BandPlace, Channels, EncodedBand } from '../png/png';

/** Page → framing worker: frame this picture. */
export interface FrameRequest {
  type: 'frame';
  file: Blob;
  /** The picture already decoded on the page, for a file the worker's decoders cannot read. */
  decoded?: SourcePixels;
  options: ProcessingOptions;
  /** The machine's free memory in bytes as the shell reported it just before; null when unknown. */
  memoryAvailable: number | null;
  /** About how many pixels each band holds. */
  bandPixels: number;
  /** How many bands may be out for encoding at once before the worker waits. */
  bandsAhead: number;
}

/** Page → framing worker: one of the bands sent out is encoded; another may go. */
export interface BandEncoded {
  type: 'encoded';
  /** The band's pixel buffer, handed back to hold a later band. */
  spare?: ArrayBuffer;
}

/**
 * Page → framing worker: every band is encoded; join them into the PNG file. The file is made
 * there, not on the page, whose thread a copy of many megabytes held for 50–130 ms.
 */
export interface AssembleRequest {
  type: 'assemble';
  width: number;
  height: number;
  channels: Channels;
  bands: EncodedBand[];
}

/**
 * Page → framing or band worker, once, as it starts: the WebAssembly module it runs (the JPEG
 * decoder or the band encoder), compiled once for all workers, not in each, and the bands an export
 * will hand it, so that it can ready itself for them while it waits.
 */
export interface SharedModule {
  type: 'module';
  module: WebAssembly.Module;
  bands?: BandSize;
}

/** The bands of an export: about how many pixels each holds, and how many may be out at once. */
export interface BandSize {
  pixels: number;
  ahead: number;
}

/** Page → band worker: compile the encoder's module and send it back (as a SharedModule). */
export interface CompileRequest {
  type: 'compile';
}

/**
 * Page → framing and band workers, unanswered: an export has begun, so a warm-up still running
 * ends now and leaves the cores to it.
 */
export interface EndWarmUp {
  type: 'end-warm-up';
}

export type ToFrameWorker = FrameRequest | BandEncoded | AssembleRequest | SharedModule | EndWarmUp;

/** Framing worker → page: the picture is decoded, or opened to be decoded row by row; the frame's
 * size and pixel format. */
export interface FrameStarted {
  type: 'started';
  /** When decoding began and ended, as epoch milliseconds (timeOrigin + now) of the worker. */
  decodeStart: number;
  decodeEnd: number;
  sourceWidth: number;
  sourceHeight: number;
  /** The picture's rows are decoded as the bands need them: the whole picture is never held. */
  streamed: boolean;
  width: number;
  height: number;
  channels: Channels;
  /** How many bands the frame is cut into. */
  bandCount: number;
  /** How the file is damaged, when its decoder read it but warned (corrupt image data). */
  damaged?: string;
  /** Which decoder gave the pixels (none named for a picture decoded on the page). */
  decodedBy?: 'jpeg' | 'png' | 'web view';
}

/** Framing worker → page: the next band of rows, top to bottom. */
export interface FrameBand extends BandRequest {
  type: 'band';
}

export interface FrameDone {
  type: 'done';
  /** Milliseconds spent painting bands, decoding aside. */
  paintMs: number;
  /** Milliseconds spent decoding rows as the bands needed them, when they were. */
  decodeMs?: number;
  /** How the file is damaged, when its rows were decoded as needed and the decoder warned. */
  damaged?: string;
}

/** Framing worker → page: the whole PNG file. */
export interface FrameAssembled {
  type: 'assembled';
  png: Uint8Array;
}

export interface FrameFailed {
  type: 'failed';
  message: string;
  /** The worker's decoders could not read the file; the page's own decoding may. */
  undecodable?: boolean;
  /** How the file is damaged, when it is a damaged JPEG file. */
  damaged?: string;
}

export type FromFrameWorker = FrameStarted | FrameBand | FrameDone | FrameAssembled | FrameFailed;

/** Page → band worker: filter and deflate these straight-alpha RGBA rows. */
export interface BandRequest extends BandPlace {
  rows: Uint8ClampedArray;
  /** The row just above `rows` (null for the top band), for the Up filter. */
  above: Uint8ClampedArray | null;
  width: number;
  channels: Channels;
}

/** Band worker → page: the band, the milliseconds its filtering and deflating took, and the
 * band's pixels given back (their buffer goes back to the framing worker for reuse). */
export type BandReply = (EncodedBand & { encodeMs: number; rows: Uint8ClampedArray }) | { error: string };
