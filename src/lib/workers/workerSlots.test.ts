import { describe, expect, it } from 'vitest';
import { WorkerPool } from './workerPool';
import { WorkerSlots } from './workerSlots';

/**
 * Stands in for a worker that takes its messages one at a time: a number is answered with the
 * number doubled after `n` milliseconds (so later messages wait for earlier ones), "crash" fails
 * it with an error event, and an object is a greeting, kept without an answer.
 */
class FakeWorker {
  static made: FakeWorker[] = [];
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  readonly id = FakeWorker.made.push(this);
  readonly received: unknown[] = [];
  ended = false;
  private busyUntil = 0;
  postMessage(message: unknown): void {
    this.received.push(message);
    if (typeof message === 'object') return;
    const start = Math.max(Date.now(), this.busyUntil);
    const took = message === 'crash' ? 1 : (message as number);
    this.busyUntil = start + took;
    setTimeout(() => {
      if (this.ended) return;
      if (message === 'crash') this.onerror?.(new Event('error'));
      else this.onmessage?.({ data: { doubled: (message as number) * 2, by: this.id } } as MessageEvent);
    }, this.busyUntil - Date.now());
  }
  terminate(): void {
    this.ended = true;
  }
}

function slotPool(workers: number, perWorker: number) {
  FakeWorker.made = [];
  const slots = new WorkerSlots(() => new FakeWorker() as unknown as Worker, workers, (message) => typeof message !== 'object');
  return new WorkerPool(() => slots.slot(), workers * perWorker);
}

type Answer = { doubled: number; by: number };

describe('WorkerSlots', () => {
  it('sends each worker several messages at once and matches its answers to them in order', async () => {
    const pool = slotPool(2, 3);
    const sent = [30, 20, 10, 5, 15, 25];
    const answers = await Promise.all(sent.map((n) => pool.request<Answer>(n)));
    expect(answers.map((a) => a.doubled)).toEqual(sent.map((n) => n * 2));
    expect(FakeWorker.made).toHaveLength(2);
    // The first messages went to different workers, then each took three at once.
    expect(FakeWorker.made.map((w) => w.received)).toEqual([
      [30, 10, 15],
      [20, 5, 25],
    ]);
    for (const answer of answers) expect(answer.by).toBe(FakeWorker.made.findIndex((w) => w.received.includes(answer.doubled / 2)) + 1);
  });

  it('sends a greeting once to each worker, whichever slots carry it', () => {
    const pool = slotPool(2, 3);
    pool.warm();
    const greeting = { type: 'module' };
    pool.greet(greeting);
    expect(FakeWorker.made.map((w) => w.received)).toEqual([[greeting], [greeting]]);
  });

  it('fails the messages awaiting a worker that broke down, and moves its other slots to a new worker', async () => {
    const pool = slotPool(1, 3);
    const results = await Promise.allSettled([pool.request<Answer>(20), pool.request<Answer>('crash'), pool.request<Answer>(10)]);
    // Which message failed is not known, so every one still awaiting its answer fails with it.
    expect(results.map((r) => r.status)).toEqual(['fulfilled', 'rejected', 'rejected']);
    expect(FakeWorker.made[0].ended).toBe(true);
    const after = await Promise.all([pool.request<Answer>(1), pool.request<Answer>(2), pool.request<Answer>(3), pool.request<Answer>(4)]);
    expect(after.map((a) => a.doubled)).toEqual([2, 4, 6, 8]);
    expect(FakeWorker.made).toHaveLength(2);
    expect(after.every((a) => a.by === 2)).toBe(true);
  });

  it('refuses fewer than one worker', () => {
    expect(() => new WorkerSlots(() => new FakeWorker() as unknown as Worker, 0, () => true)).toThrow(
      'Worker slots need at least one worker, not 0',
    );
  });
});
