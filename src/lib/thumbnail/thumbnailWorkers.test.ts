import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeWorker, fakePool } from '../workers/compilingWorker.fake';
import { compileJpegDecoder } from '../picture/jpegDecoder';
import { shareModule } from './thumbnailWorkers';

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
