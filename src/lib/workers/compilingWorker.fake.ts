// A stand-in for a worker that compiles a WebAssembly module when asked, for tests of the pools
// that share one compiled module among their workers.
import { WorkerPool } from './workerPool';

/**
 * Answers the request to compile with `compiled` (or an error) after `answerAfterMs` (never when
 * null), and records every message it is sent.
 */
export class FakeWorker {
  static compiled: { module: object } | { error: string } = { error: 'unset' };
  static answerAfterMs: number | null = 1;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  readonly received: unknown[] = [];
  terminated = false;
  postMessage(message: unknown): void {
    this.received.push(message);
    if ((message as { type?: string }).type !== 'compile' || FakeWorker.answerAfterMs === null) return;
    const answer = FakeWorker.compiled;
    setTimeout(() => this.onmessage?.({ data: 'error' in answer ? answer : { type: 'module', ...answer } } as MessageEvent), FakeWorker.answerAfterMs);
  }
  terminate(): void {
    this.terminated = true;
  }
}

/** A pool of `size` fake workers, and the workers it has made so far. */
export function fakePool(size: number) {
  const made: FakeWorker[] = [];
  const pool = new WorkerPool(() => {
    const worker = new FakeWorker();
    made.push(worker);
    return worker as unknown as Worker;
  }, size);
  return { pool, made };
}
