import { afterEach, describe, expect, it, vi } from 'vitest';
import { WorkerPool } from './workerPool';
import { WorkerSlots, type Numbered } from './workerSlots';

/**
 * Stands in for a worker that holds the numbered messages it is sent until the test has it answer
 * them, in whatever order the test chooses; anything else is a greeting, kept without an answer.
 */
class FakeWorker {
  static made: FakeWorker[] = [];
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onmessageerror: ((event: MessageEvent) => void) | null = null;
  readonly id = FakeWorker.made.push(this);
  /** What it was sent: a numbered message's content, or a greeting as it came. */
  readonly received: unknown[] = [];
  readonly held: Numbered[] = [];
  ended = false;
  postMessage(message: unknown): void {
    if (this.ended) return;
    const numbered = message as Partial<Numbered>;
    if (typeof numbered.id === 'number' && 'message' in numbered) {
      this.received.push(numbered.message);
      this.held.push(numbered as Numbered);
    } else {
      this.received.push(message);
    }
  }
  /** Answers the held message `content` (a number) with the number doubled, naming itself. */
  answer(content: unknown): void {
    const index = this.held.findIndex((held) => held.message === content);
    if (index < 0) throw new Error(`worker ${this.id} holds no message ${String(content)}`);
    const [{ id }] = this.held.splice(index, 1);
    this.send({ id, answer: { doubled: (content as number) * 2, by: this.id } });
  }
  send(data: unknown): void {
    this.onmessage?.(new MessageEvent('message', { data }));
  }
  fail(type: 'error' | 'messageerror'): void {
    if (type === 'error') this.onerror?.(new Event('error'));
    else this.onmessageerror?.(new MessageEvent('messageerror'));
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

/** Lets every message that can be sent now reach its worker. */
const sent = () => new Promise((resolve) => setTimeout(resolve, 0));

type Answer = { doubled: number; by: number };

const worker = (n: number) => FakeWorker.made[n - 1];

afterEach(() => vi.restoreAllMocks());

describe('WorkerSlots', () => {
  it('sends each worker several messages at once and gives each answer to its own message, in whatever order they come', async () => {
    const pool = slotPool(2, 3);
    const numbers = [30, 20, 10, 5, 15, 25];
    const answers = Promise.all(numbers.map((n) => pool.request<Answer>(n)));
    await sent();
    expect(FakeWorker.made).toHaveLength(2);
    // The first messages went to different workers, then each took three at once.
    expect(FakeWorker.made.map((w) => w.received)).toEqual([
      [30, 10, 15],
      [20, 5, 25],
    ]);
    for (const n of [15, 30, 10]) worker(1).answer(n);
    for (const n of [5, 25, 20]) worker(2).answer(n);
    expect(await answers).toEqual([
      { doubled: 60, by: 1 },
      { doubled: 40, by: 2 },
      { doubled: 20, by: 1 },
      { doubled: 10, by: 2 },
      { doubled: 30, by: 1 },
      { doubled: 50, by: 2 },
    ]);
  });

  it('ignores, with a warning, an answer given twice, to a message never sent, or naming no message', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const pool = slotPool(1, 3);
    const first = pool.request<Answer>(4);
    const second = pool.request<Answer>(7);
    await sent();
    const [held] = worker(1).held;
    worker(1).answer(4);
    expect(await first).toEqual({ doubled: 8, by: 1 });
    const strays = [{ id: held.id, answer: { doubled: -1 } }, { id: 999, answer: { doubled: -2 } }, { doubled: -3 }, 'ready'];
    for (const stray of strays) worker(1).send(stray);
    expect(warn.mock.calls.map((call) => call[1])).toEqual(strays);
    worker(1).answer(7);
    expect(await second).toEqual({ doubled: 14, by: 1 });
  });

  it.each(['error', 'messageerror'] as const)(
    'fails every message a worker holds on its %s event, ends it, and sends the next messages to a new worker',
    async (event) => {
      const pool = slotPool(1, 3);
      const held = [pool.request<Answer>(1), pool.request<Answer>(2), pool.request<Answer>(3)];
      await sent();
      worker(1).answer(2);
      worker(1).fail(event);
      const results = await Promise.allSettled(held);
      expect(results.map((r) => r.status)).toEqual(['rejected', 'fulfilled', 'rejected']);
      expect(worker(1).ended).toBe(true);
      const after = [pool.request<Answer>(4), pool.request<Answer>(5), pool.request<Answer>(6)];
      await sent();
      expect(FakeWorker.made).toHaveLength(2);
      for (const n of [6, 4, 5]) worker(2).answer(n);
      expect(await Promise.all(after)).toEqual([4, 5, 6].map((n) => ({ doubled: n * 2, by: 2 })));
    },
  );

  it.each([
    ['before its greeting', false],
    ['after its greeting, while it warms up', true],
  ])('ends a worker that fails %s, holding no message, and greets its successor', async (_when, greetedFirst) => {
    const pool = slotPool(2, 2);
    pool.warm();
    const greeting = { type: 'module' };
    if (greetedFirst) pool.greet(greeting);
    worker(1).fail('error');
    expect(worker(1).ended).toBe(true);
    if (!greetedFirst) pool.greet(greeting);
    const answers = Promise.all([1, 2, 3, 4].map((n) => pool.request<Answer>(n)));
    await sent();
    // Nothing more went to the ended worker; a new one took its share, greeted first.
    expect(worker(1).received).toEqual(greetedFirst ? [greeting] : []);
    expect(FakeWorker.made).toHaveLength(3);
    expect(worker(3).received[0]).toEqual(greeting);
    for (const w of [worker(2), worker(3)]) for (const { message } of [...w.held].reverse()) w.answer(message);
    expect((await answers).map((a) => a.doubled)).toEqual([2, 4, 6, 8]);
  });

  it('sends a greeting once to each worker, whichever slots carry it', () => {
    const pool = slotPool(2, 3);
    pool.warm();
    const greeting = { type: 'module' };
    pool.greet(greeting);
    expect(FakeWorker.made.map((w) => w.received)).toEqual([[greeting], [greeting]]);
  });

  it('refuses fewer than one worker', () => {
    expect(() => new WorkerSlots(() => new FakeWorker() as unknown as Worker, 0, () => true)).toThrow(
      'Worker slots need at least one worker, not 0',
    );
  });
});
