import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeWorker, fakePool } from '../workers/compilingWorker.fake';
import { useJpegDecoderModule } from '../picture/jpegDecoder';
import { holdFramingWarmUp, prepareFramingSoon, shareFramingModules } from './framedPng';

// The thumbnail workers have compiled the JPEG module and handed it to the page.
const decoderModule = { compiledBy: 'a thumbnail worker' } as unknown as WebAssembly.Module;
useJpegDecoderModule(decoderModule);

afterEach(() => vi.restoreAllMocks());

describe('the modules handed to the export workers', () => {
  it('has one encoding worker compile the encoder, and greets every worker, later ones too, with its module and the band size', async () => {
    const encoderModule = { compiledBy: 'an encoding worker' };
    FakeWorker.compiled = { module: encoderModule };
    const frames = fakePool(2);
    const bands = fakePool(3);
    frames.pool.warmOne();
    await shareFramingModules(frames.pool, bands.pool);
    frames.pool.warm();
    bands.pool.warm();
    expect(frames.made).toHaveLength(2);
    expect(bands.made).toHaveLength(3);
    const size = { pixels: expect.any(Number), ahead: expect.any(Number) };
    for (const worker of frames.made) expect(worker.received).toEqual([{ type: 'module', module: decoderModule, bands: size }]);
    const compiling = bands.made.filter((worker) => worker.received[0] && (worker.received[0] as { type: string }).type === 'compile');
    expect(compiling).toHaveLength(1);
    for (const worker of bands.made) expect(worker.received.at(-1)).toEqual({ type: 'module', module: encoderModule, bands: size });
    const greeting = frames.made[0].received[0] as { bands: { pixels: number; ahead: number } };
    expect(greeting.bands.pixels).toBeGreaterThan(0);
    expect(greeting.bands.ahead).toBeGreaterThan(0);
  });

  it('leaves each encoding worker to compile its own, with a warning, when the worker could not compile it', async () => {
    FakeWorker.compiled = { error: 'The encoder could not be loaded (404)' };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const frames = fakePool(1);
    const bands = fakePool(2);
    await expect(shareFramingModules(frames.pool, bands.pool)).resolves.toBeUndefined();
    bands.pool.warm();
    frames.pool.warm();
    expect(bands.made.flatMap((worker) => worker.received)).toEqual([{ type: 'compile' }]);
    // The framing workers still get theirs and warm up.
    expect(frames.made[0].received).toEqual([{ type: 'module', module: decoderModule, bands: expect.any(Object) }]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][1])).toContain('could not be loaded (404)');
  });
});

describe('a notice told to a pool', () => {
  it('reaches every worker alive, busy or idle, and none made later', async () => {
    const { pool, made } = fakePool(3);
    pool.warmOne();
    let release = () => {};
    let began = () => {};
    const running = new Promise<void>((resolve) => (began = resolve));
    const busy = pool.use(() => {
      began();
      return new Promise<void>((resolve) => (release = resolve));
    });
    await running;
    pool.warmOne();
    pool.tell({ type: 'end-warm-up' });
    pool.warm();
    expect(made.map((worker) => worker.received)).toEqual([[{ type: 'end-warm-up' }], [{ type: 'end-warm-up' }], []]);
    release();
    await busy;
  });
});

describe('the export workers started while the page is idle', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('are started one at a time and greeted, hold their warm-up while an import runs, and go on after it', async () => {
    vi.useFakeTimers();
    const made: FakeWorker[] = [];
    FakeWorker.compiled = { module: { compiledBy: 'an encoding worker' } };
    vi.stubGlobal(
      'Worker',
      class extends FakeWorker {
        constructor() {
          super();
          made.push(this);
        }
      },
    );
    const greeted = (worker: FakeWorker) => worker.received.filter((m) => (m as { type: string }).type === 'module').length;
    const held = (worker: FakeWorker) => worker.received.filter((m) => (m as { type: string }).type === 'end-warm-up').length;

    prepareFramingSoon();
    expect(made).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    // The first step asks for the modules (one encoding worker compiles) and starts a framing worker.
    const first = made.length;
    expect(first).toBeGreaterThanOrEqual(2);
    expect(first).toBeLessThan(4);

    // An import begins: the workers started hold their warm-up, and no more are started meanwhile.
    holdFramingWarmUp();
    await vi.advanceTimersByTimeAsync(1000);
    expect(made).toHaveLength(first);
    for (const worker of made) expect(held(worker)).toBe(1);

    // It ends: the rest are started, and every worker is greeted again, so that its warm-up goes on.
    const greetedBefore = made.map(greeted);
    prepareFramingSoon();
    await vi.advanceTimersByTimeAsync(1000);
    expect(made.length).toBeGreaterThan(first);
    // Once each, not again at every step.
    made.slice(0, first).forEach((worker, i) => expect(greeted(worker)).toBe(greetedBefore[i] + 1));
    for (const worker of made.slice(first)) expect(greeted(worker)).toBe(1);
  });
});
