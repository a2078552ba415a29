// The page's thumbnail workers: several pictures made at once, off the page's thread. Each worker
// holds one full-size decoded picture at a time.
import type { JpegWarning } from '../picture/jpegDecoder';
import { WorkerPool } from '../workers/workerPool';

export interface ThumbnailRequest {
  file: Blob;
  /** The machine's free memory in bytes as the shell reported it just before; null when unknown. */
  memoryAvailable: number | null;
}

/**
 * A worker's answer: the thumbnail (with the JPEG decoder's warning when it found the file damaged),
 * or why it could not make it (the page then makes it itself), with how the file is damaged when it
 * is a damaged JPEG file, or why it must not be made at all (its decoding would not fit in memory).
 */
export type ThumbnailAnswer =
  | { dataUrl: string; warning?: JpegWarning | null }
  | { unmade: string; damaged?: string }
  | { refused: string };

/** Upper bound on workers whatever the core count, for the memory their pictures take. */
export const MAX_THUMBNAIL_WORKERS = 8;

let shared: WorkerPool | null | undefined;

/**
 * The thumbnail workers, made on first use; null where the web view has no workers. Half the cores:
 * the rest go to the page, to reading the files and to the web view's drawing of the loading
 * overlay, which without a GPU is drawn in software on every frame of its spinner. Measured importing 40 photographs of 13 MP on 8 cores, 4 workers were as
 * quick as 7, and the longest gap between frames fell from 172–181 ms to 80–92 ms.
 */
export function thumbnailWorkers(): WorkerPool | null {
  if (shared === undefined) {
    shared =
      typeof Worker === 'undefined' || typeof OffscreenCanvas === 'undefined'
        ? null
        : new WorkerPool(
            () => new Worker(new URL('./thumbnailWorker.ts', import.meta.url), { type: 'module' }),
            Math.max(1, Math.min(Math.floor((navigator.hardwareConcurrency || 2) / 2), MAX_THUMBNAIL_WORKERS)),
          );
  }
  return shared;
}
