// The page's thumbnail workers: several pictures made at once, off the page's thread. Each worker
// holds one full-size decoded picture at a time.
import { useJpegDecoderModule, type JpegWarning } from '../picture/jpegDecoder';
import { WorkerPool } from '../workers/workerPool';
import { WorkerSlots } from '../workers/workerSlots';

export interface ThumbnailRequest {
  file: Blob;
  /** The machine's free memory in bytes as the shell reported it just before; null when unknown. */
  memoryAvailable: number | null;
}

/**
 * Page → thumbnail worker, before its first picture: the JPEG module, compiled once for all of them
 * (`module`), or the request to compile it there and send it back (`compile`).
 */
export type ThumbnailModule = { type: 'module'; module: WebAssembly.Module } | { type: 'compile' };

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
let moduleShared: Promise<void> = Promise.resolve();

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
        : slotPool(
            () => new Worker(new URL('./thumbnailWorker.ts', import.meta.url), { type: 'module' }),
            Math.max(1, Math.min(Math.floor((navigator.hardwareConcurrency || 2) / 2), MAX_THUMBNAIL_WORKERS)),
          );
    if (shared) moduleShared = shareModule(shared);
  }
  return shared;
}

/**
 * Pictures sent to a thumbnail worker at once: while it makes one, it reads the files of the next
 * ones. The web view reads a file through another process, a photograph of a few megabytes taking
 * tens of milliseconds, and a worker given one picture at a time sat waiting for each file. Three,
 * because the next picture is sent only once the page has had an answer and asked the shell for
 * the free memory: with two, every other file was still to be read when its turn came.
 */
export const PICTURES_PER_WORKER = 3;

/** A pool of `workers` thumbnail workers, each sent up to PICTURES_PER_WORKER pictures at once. */
function slotPool(create: () => Worker, workers: number): WorkerPool {
  // Every message but the module's greeting is answered, once, under the number it was sent with.
  const slots = new WorkerSlots(create, workers, (message) => (message as Partial<ThumbnailModule>).type !== 'module');
  return new WorkerPool(() => slots.slot(), workers * PICTURES_PER_WORKER);
}

/**
 * How long the worker compiling the JPEG module for all of them may take before it is given up:
 * every thumbnail waits for that module, so a compile that never ended would hold every import,
 * loading overlay up. Measured from the request to the module handed out, fresh starts of the
 * program, it took 0.22–0.59 s on 8 cores and 0.27–0.39 s on two (machine loaded 13–15 both
 * times); this leaves room for a far busier machine, where ending the worker would have every
 * worker compile its own just when cores are scarcest.
 */
export const MODULE_COMPILE_LIMIT_MS = 10_000;

/**
 * Has one worker compile the JPEG module and hands it to every thumbnail worker: compiled by each
 * worker at once, as an import starts them, it kept the first thumbnails waiting, and compiled on
 * the page it held the page's thread for a third of a second on two cores. The page keeps it too,
 * for the export's workers. Should that fail, or take longer than MODULE_COMPILE_LIMIT_MS (the
 * worker is then ended), each worker compiles its own when it first needs it.
 */
export async function shareModule(pool: WorkerPool): Promise<void> {
  try {
    const answer = await pool.request<ThumbnailModule>({ type: 'compile' } satisfies ThumbnailModule, [], MODULE_COMPILE_LIMIT_MS);
    if (answer.type !== 'module') throw new Error('the worker sent no module back');
    useJpegDecoderModule(answer.module);
    pool.greet(answer);
  } catch (error) {
    console.warn('The JPEG module could not be compiled ahead; each thumbnail worker compiles its own:', error);
  }
}

/**
 * Settles once the thumbnail workers have been handed the JPEG module (or it could not be
 * compiled): a picture sent to a worker before that would have it compile its own.
 */
export function thumbnailModuleShared(): Promise<void> {
  return moduleShared;
}
