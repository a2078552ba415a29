import { afterEach, describe, expect, it, vi } from 'vitest';
import { WorkerPool } from '../workers/workerPool';
import { compileJpegDecoder } from '../picture/jpegDecoder';
import { shareModule } from './thumbnailWorkers';

/** Stands in for a thumbnail worker: answers the request to compile with `compiled` (or an error),
 * and records every message it is sent. */
class FakeWorker {
  static compiled: { module: object } | { error: string } = { error: 'unset' };
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  readonly received: unknown[] = [];
  postMessage(message: unknown): void {
    this.received.push(message);
    if ((message as { type?: string }).type !== 'compile') return;
    const answer = FakeWorker.compiled;
    setTimeout(() => this.onmessage?.({ data: 'error' in answer ? answer : { type: 'module', ...answer } } as MessageEvent), 1);
  }
  terminate(): void {}
}

function fakePool(size: number) {
  const made: FakeWorker[] = [];
  const pool = new WorkerPool(() => {
    const worker = new FakeWorker();
    made.push(worker);
    return worker as unknown as Worker;
  }, size);
  return { pool, made };
}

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
