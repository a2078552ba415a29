import { beforeEach, describe, expect, it } from 'vitest';
import { WorkerPool } from './workerPool';

/** Stands in for a worker: answers each number with the number doubled, fails on "crash", and
 * keeps any other message unanswered, listing it in its later answers. */
class FakeWorker {
  static made = 0;
  static ended = 0;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  readonly id = ++FakeWorker.made;
  readonly before: unknown[] = [];
  postMessage(message: unknown): void {
    if (typeof message === 'object') {
      this.before.push(message);
      return;
    }
    setTimeout(() => {
      if (message === 'crash') this.onerror?.(new Event('error'));
      else if (message === 'refuse') this.onmessage?.({ data: { error: 'refused' } } as MessageEvent);
      else this.onmessage?.({ data: { doubled: (message as number) * 2, by: this.id, before: [...this.before] } } as MessageEvent);
    }, 1);
  }
  terminate(): void {
    FakeWorker.ended += 1;
  }
}

/**
 * Stands in for a worker whose events can also be listened to, as a real one's: it holds what it
 * is sent until the test has it answer, or fail.
 */
class ListeningWorker extends EventTarget {
  static made: ListeningWorker[] = [];
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onmessageerror: ((event: MessageEvent) => void) | null = null;
  readonly id = ListeningWorker.made.push(this);
  readonly received: unknown[] = [];
  ended = false;
  postMessage(message: unknown): void {
    if (!this.ended) this.received.push(message);
  }
  answer(): void {
    this.onmessage?.(new MessageEvent('message', { data: { by: this.id } }));
  }
  fail(type: 'error' | 'messageerror'): void {
    const event = type === 'error' ? new Event('error') : new MessageEvent('messageerror');
    this.dispatchEvent(event);
    if (type === 'error') this.onerror?.(event);
    else this.onmessageerror?.(event as MessageEvent);
  }
  terminate(): void {
    this.ended = true;
  }
}

function pool(size: number) {
  FakeWorker.made = 0;
  FakeWorker.ended = 0;
  return new WorkerPool(() => new FakeWorker() as unknown as Worker, size);
}

describe('WorkerPool', () => {
  beforeEach(() => {
    ListeningWorker.made = [];
  });

  it('never runs more tasks at once than its size, and starts waiting tasks in order', async () => {
    const workers = pool(2);
    let running = 0;
    let most = 0;
    const order: number[] = [];
    await Promise.all(
      [1, 2, 3, 4, 5].map((n) =>
        workers.use(async () => {
          running += 1;
          most = Math.max(most, running);
          order.push(n);
          await new Promise((resolve) => setTimeout(resolve, 5));
          running -= 1;
        }),
      ),
    );
    expect(most).toBe(2);
    expect(order).toEqual([1, 2, 3, 4, 5]);
    expect(FakeWorker.made).toBe(2);
  });

  it('answers requests, and replaces a worker whose task failed', async () => {
    const workers = pool(1);
    await expect(workers.request<{ doubled: number }>(21)).resolves.toMatchObject({ doubled: 42, by: 1 });
    await expect(workers.request('refuse')).rejects.toThrow('refused');
    await expect(workers.request('crash')).rejects.toThrow(/^Worker failed: /);
    expect(FakeWorker.ended).toBe(2);
    // The next task gets a fresh worker.
    await expect(workers.request<{ by: number }>(1)).resolves.toMatchObject({ by: 3 });
  });

  it('starts all its workers when warmed, and its tasks then use them', async () => {
    const workers = pool(3);
    workers.warm();
    workers.warm();
    expect(FakeWorker.made).toBe(3);
    const answers = await Promise.all([1, 2, 3, 4].map((n) => workers.request<{ by: number }>(n)));
    expect(new Set(answers.map((a) => a.by))).toEqual(new Set([1, 2, 3]));
    expect(FakeWorker.made).toBe(3);
  });

  it('starts one worker at a time when asked, up to its size', () => {
    const workers = pool(2);
    expect([workers.warmOne(), workers.warmOne(), workers.warmOne()]).toEqual([true, true, false]);
    expect(FakeWorker.made).toBe(2);
  });

  it('greets every worker alive and every one made later, the greeting first', async () => {
    const workers = pool(2);
    workers.warm();
    workers.greet({ module: 'compiled' });
    const first = await Promise.all([1, 2].map((n) => workers.request<{ by: number; before: unknown[] }>(n)));
    for (const answer of first) expect(answer.before).toEqual([{ module: 'compiled' }]);
    // A worker made after a failure is greeted before its task too.
    await expect(workers.request('crash')).rejects.toThrow(/^Worker failed: /);
    const later = await Promise.all([3, 4].map((n) => workers.request<{ by: number; before: unknown[] }>(n)));
    expect(FakeWorker.made).toBe(3);
    for (const answer of later) expect(answer.before).toEqual([{ module: 'compiled' }]);
  });

  it('makes a waiting request\'s message only once a worker is free for it, and keeps the worker when making fails', async () => {
    const workers = pool(2);
    const made: number[] = [];
    let running = 0;
    let most = 0;
    const ask = (n: number) =>
      workers.requestWhenFree<{ doubled: number; by: number }>(async () => {
        running += 1;
        most = Math.max(most, running);
        made.push(n);
        await new Promise((resolve) => setTimeout(resolve, 5));
        running -= 1;
        if (n === 3) throw new Error('no message for 3');
        return n;
      });
    const answers = await Promise.allSettled([1, 2, 3, 4, 5].map(ask));
    expect(answers.map((a) => (a.status === 'fulfilled' ? a.value.doubled : String(a.reason)))).toEqual([
      2, 4, 'Error: no message for 3', 8, 10,
    ]);
    expect(made).toEqual([1, 2, 3, 4, 5]);
    expect(most).toBe(2);
    expect(FakeWorker.made).toBe(2);
    expect(FakeWorker.ended).toBe(0);
  });

  it('rejects a request whose answer cannot be read, and replaces that worker', async () => {
    const workers = new WorkerPool(() => new ListeningWorker() as unknown as Worker, 1);
    const asked = workers.request<unknown>(1);
    await Promise.resolve();
    ListeningWorker.made[0].fail('messageerror');
    await expect(asked).rejects.toThrow('Worker failed: a message it sent could not be read');
    expect(ListeningWorker.made[0].ended).toBe(true);
    const next = workers.request<{ by: number }>(2);
    await Promise.resolve();
    ListeningWorker.made[1].answer();
    await expect(next).resolves.toEqual({ by: 2 });
  });

  it.each([
    ['while idle (one that could not start)', 'idle'],
    ['while its message is being made', 'making'],
  ] as const)('never sends a task to a worker that failed %s', async (_when, moment) => {
    const workers = new WorkerPool(() => new ListeningWorker() as unknown as Worker, 1);
    workers.warm();
    if (moment === 'idle') ListeningWorker.made[0].fail('error');
    const asked = workers.requestWhenFree<{ by: number }>(async () => {
      if (moment === 'making') ListeningWorker.made[0].fail('error');
      return 'picture';
    });
    if (moment === 'making') {
      // Failed at once rather than sent to a worker that will not answer; the next task gets a new one.
      await expect(asked).rejects.toThrow('Worker failed before it was sent its task');
      expect(ListeningWorker.made[0].received).toEqual([]);
      const next = workers.request<{ by: number }>('again');
      await new Promise((resolve) => setTimeout(resolve, 0));
      ListeningWorker.made[1].answer();
      await expect(next).resolves.toEqual({ by: 2 });
    } else {
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(ListeningWorker.made[0].received).toEqual([]);
      ListeningWorker.made[1].answer();
      await expect(asked).resolves.toEqual({ by: 2 });
    }
    expect(ListeningWorker.made[0].ended).toBe(true);
    expect(ListeningWorker.made).toHaveLength(2);
  });

  it('refuses a size below one', () => {
    expect(() => pool(0)).toThrow('A worker pool needs at least one worker, not 0');
  });
});
