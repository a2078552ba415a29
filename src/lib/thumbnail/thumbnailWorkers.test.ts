import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeWorker, fakePool } from '../workers/compilingWorker.fake';
import { compileJpegDecoder } from '../picture/jpegDecoder';
import { MODULE_COMPILE_LIMIT_MS, shareModule } from './thumbnailWorkers';

afterEach(() => vi.restoreAllMocks());

describe('the JPEG module shared among the thumbnail workers', () => {
  it('is compiled by one worker, handed to every worker, later ones too, and kept by the page', async () => {
    const module = { compiledBy: 'a worker' };
    FakeWorker.compiled = { module };
    const { pool, made } = fakePool(3);
    pool.warmOne();
    pool.warmOne();
    await shareModule(pool);
    pool.warm();
    expect(made).toHaveLength(3);
    const greeting = { type: 'module', module };
    const compiling = made.filter((worker) => worker.received.length === 2);
    expect(compiling).toHaveLength(1);
    expect(compiling[0].received).toEqual([{ type: 'compile' }, greeting]);
    for (const worker of made) expect(worker.received.at(-1)).toEqual(greeting);
    // The page does not compile its own: the export's workers get this one too.
    expect(await compileJpegDecoder()).toBe(module);
  });

  it('leaves each worker to compile its own when the worker could not compile it', async () => {
    FakeWorker.compiled = { error: 'The JPEG decoder could not be loaded (404)' };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { pool, made } = fakePool(2);
    await shareModule(pool);
    pool.warm();
    expect(made.flatMap((worker) => worker.received)).toEqual([{ type: 'compile' }]);
    expect(String(warn.mock.calls[0][1])).toContain('could not be loaded (404)');
  });
});

describe('a JPEG module compile that does not answer in time', () => {
  afterEach(() => {
    vi.useRealTimers();
    FakeWorker.answerAfterMs = 1;
  });

  it.each([
    ['never answers', null],
    ['answers late', MODULE_COMPILE_LIMIT_MS * 2],
  ])('%s: the wait ends at the limit with a warning, and the worker is ended and replaced; no module is handed out', async (_name, after) => {
    vi.useFakeTimers();
    FakeWorker.answerAfterMs = after;
    FakeWorker.compiled = { module: { compiledBy: 'a slow worker' } };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { pool, made } = fakePool(3);
    let shared = false;
    void shareModule(pool).then(() => (shared = true));
    await vi.advanceTimersByTimeAsync(MODULE_COMPILE_LIMIT_MS - 1);
    expect(shared).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(shared).toBe(true);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][1])).toContain(`did not answer within ${MODULE_COMPILE_LIMIT_MS} ms`);
    expect(made[0].terminated).toBe(true);
    pool.warm();
    await vi.advanceTimersByTimeAsync(MODULE_COMPILE_LIMIT_MS * 3);
    expect(made.filter((worker) => !worker.terminated)).toHaveLength(3);
    // Each compiles its own when its first picture comes.
    expect(made.flatMap((worker) => worker.received)).toEqual([{ type: 'compile' }]);
  });
});

describe('an import while the JPEG module compile never answers', () => {
  afterEach(() => vi.useRealTimers());

  it('has its thumbnails made by the workers once the limit has passed, not held for ever', async () => {
    vi.useFakeTimers();
    vi.resetModules();
    const workers: ThumbnailWorkerStandIn[] = [];
    const thumbnail = 'data:image/jpeg;base64,AAAA';
    // Answers every picture and never the request to compile.
    class ThumbnailWorkerStandIn {
      onmessage: ((event: MessageEvent) => void) | null = null;
      onerror: ((event: Event) => void) | null = null;
      onmessageerror: ((event: Event) => void) | null = null;
      readonly received: { id?: number; message?: object }[] = [];
      terminated = false;
      constructor() {
        workers.push(this);
      }
      postMessage(data: { id?: number; message?: object }): void {
        this.received.push(data);
        if (data.id === undefined || !data.message || 'type' in data.message) return;
        setTimeout(() => this.onmessage?.({ data: { id: data.id, answer: { dataUrl: thumbnail } } } as MessageEvent), 1);
      }
      terminate(): void {
        this.terminated = true;
      }
    }
    vi.stubGlobal('Worker', ThumbnailWorkerStandIn);
    vi.stubGlobal('OffscreenCanvas', class {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { generateThumbnail } = await import('../imageProcessor');
    let made: string | null = null;
    void generateThumbnail(new File(['x'], 'a.jpg', { type: 'image/jpeg' })).then((url) => (made = url));
    await vi.advanceTimersByTimeAsync(MODULE_COMPILE_LIMIT_MS - 1);
    expect(made).toBeNull();
    await vi.advanceTimersByTimeAsync(10);
    expect(made).toBe(thumbnail);
    expect(warn).toHaveBeenCalledTimes(1);
    // The worker that was compiling is ended; another made the thumbnail.
    expect(workers[0].terminated).toBe(true);
    const picture = workers.find((worker) => worker.received.some((data) => data.message && 'file' in data.message));
    expect(picture).toBeDefined();
    expect(picture).not.toBe(workers[0]);
  });
});
