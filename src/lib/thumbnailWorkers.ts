// The page's thumbnail workers: several pictures made at once, off the page's thread. Each worker
// holds one full-size decoded picture at a time.
import { WorkerPool } from './workerPool';

export interface ThumbnailRequest {
  file: Blob;
}

/** A worker's answer: the thumbnail, or why it could not make it (the page then makes it itself). */
export type ThumbnailAnswer = { dataUrl: string } | { unmade: string };

/** Upper bound on workers whatever the core count, for the memory their pictures take. */
export const MAX_THUMBNAIL_WORKERS = 8;

let shared: WorkerPool | null | undefined;

/**
 * The thumbnail workers, made on first use; null where the web view has no workers. One core is left
 * to the page, as for export: with every core decoding, the page's own thread stalled for most of a
 * second at a time during a large import.
 */
export function thumbnailWorkers(): WorkerPool | null {
  if (shared === undefined) {
    shared =
      typeof Worker === 'undefined' || typeof OffscreenCanvas === 'undefined'
        ? null
        : new WorkerPool(
            () => new Worker(new URL('./thumbnailWorker.ts', import.meta.url), { type: 'module' }),
            Math.max(1, Math.min((navigator.hardwareConcurrency || 2) - 1, MAX_THUMBNAIL_WORKERS)),
          );
  }
  return shared;
}
