// A bounded set of web workers of one kind, lent out one task at a time. Tasks beyond the pool's
// size wait their turn in the order they came. A worker whose task failed is ended and replaced,
// so no task ever starts on a worker left half-way through another; so is a worker that failed
// while no task held it (one that could not start, say), so no task is sent to a worker that will
// never answer.

export class WorkerPool {
  private readonly idle: Worker[] = [];
  private readonly waiting: { resolve: (worker: Worker) => void; reject: (error: unknown) => void }[] = [];
  private created = 0;
  /** Every worker alive, idle or busy. */
  private readonly live = new Set<Worker>();
  private greeting: { message: unknown } | null = null;
  /** Workers that have had an error event, or a message they sent that could not be read. */
  private readonly broken = new WeakSet<Worker>();

  constructor(
    private readonly create: () => Worker,
    readonly size: number,
  ) {
    if (!Number.isInteger(size) || size < 1) throw new Error(`A worker pool needs at least one worker, not ${size}`);
  }

  /** Lends a worker to `task` once one is free, and takes it back when the task's promise settles. */
  async use<T>(task: (worker: Worker) => Promise<T>): Promise<T> {
    const worker = await this.acquire();
    let result: T;
    try {
      result = await task(worker);
    } catch (error) {
      this.discard(worker);
      this.hand(null);
      throw error;
    }
    if (this.broken.has(worker)) {
      this.discard(worker);
      this.hand(null);
    } else {
      this.hand(worker);
    }
    return result;
  }

  /**
   * Sends one message and resolves with the worker's one answer (`{ error }` rejects). With
   * `limitMs`, a worker that has not answered by then is taken to be stuck: the request rejects,
   * and the worker is ended and replaced like one whose task failed.
   */
  request<T>(message: unknown, transfer: Transferable[] = [], limitMs?: number): Promise<T> {
    return this.use((worker) => withinTime(this.exchange<T>(worker, message, transfer), limitMs));
  }

  /**
   * Like `request`, but the message is made by `make` only once a worker is free for it: what it
   * asks for first (such as the free memory, from the shell) is then current, and a long list of
   * tasks does not ask for all of it at once on the page's thread. A failure of `make` rejects
   * this request and leaves the worker as it was.
   */
  async requestWhenFree<T>(make: () => Promise<unknown>): Promise<T> {
    const outcome = await this.use(async (worker): Promise<{ answer: T } | { unmade: unknown }> => {
      let message: unknown;
      try {
        message = await make();
      } catch (error) {
        return { unmade: error };
      }
      return { answer: await this.exchange<T>(worker, message, []) };
    });
    if ('unmade' in outcome) throw outcome.unmade;
    return outcome.answer;
  }

  /**
   * Starts every worker the pool may have, to wait idle: a worker loads its script when it is
   * made, and this lets that happen while the first tasks are still being prepared.
   */
  warm(): void {
    while (this.warmOne());
  }

  /**
   * Starts one more worker to wait idle, if the pool may have more: making a worker takes the
   * page's thread a few milliseconds, so a caller that must keep the page drawing starts them
   * one at a time. Whether one was started.
   */
  warmOne(): boolean {
    if (this.created >= this.size) return false;
    let worker: Worker;
    try {
      worker = this.spawn();
    } catch {
      // Made again when a task needs it, and its error then goes to that task.
      return false;
    }
    this.hand(worker);
    return true;
  }

  /**
   * Sends `message` to every worker alive now and, first of all, to every worker made later: what
   * each worker needs before its first task, such as a module compiled once for all of them. A
   * worker that cannot take it (it cannot be cloned) goes without; then so do the later ones.
   */
  greet(message: unknown): void {
    this.greeting = { message };
    for (const worker of this.live) this.greetOne(worker);
  }

  /** Sends the greeting once more to every worker alive now, if there is one. */
  greetAgain(): void {
    for (const worker of this.live) this.greetOne(worker);
  }

  /**
   * Sends `message` to every worker alive now, busy or idle, and to none made later: a notice the
   * workers act on by themselves and never answer.
   */
  tell(message: unknown): void {
    for (const worker of this.live) worker.postMessage(message);
  }

  /** Ends every idle worker; busy ones end as their tasks finish. */
  close(): void {
    for (const worker of this.idle.splice(0)) this.discard(worker);
  }

  /**
   * Sends `message` to `worker` and resolves with its one answer (`{ error }` rejects); rejects at
   * once when the worker failed before it was sent (while the message was being made, say).
   */
  private exchange<T>(worker: Worker, message: unknown, transfer: Transferable[]): Promise<T> {
    if (this.broken.has(worker)) return Promise.reject(new Error('Worker failed before it was sent its task'));
    return exchange<T>(worker, message, transfer);
  }

  /** Ends a worker and stops counting it. */
  private discard(worker: Worker): void {
    worker.terminate();
    if (this.live.delete(worker)) this.created -= 1;
  }

  private greetOne(worker: Worker): void {
    if (!this.greeting) return;
    try {
      worker.postMessage(this.greeting.message);
    } catch {
      this.greeting = null;
    }
  }

  /** Makes one more worker, counted while it lives. */
  private spawn(): Worker {
    this.created += 1;
    let worker: Worker;
    try {
      worker = this.create();
    } catch (error) {
      this.created -= 1;
      throw error;
    }
    this.live.add(worker);
    // Heard beside whatever handlers the task holding the worker sets, and also while none does.
    const failed = () => this.broken.add(worker);
    if (typeof worker.addEventListener === 'function') {
      worker.addEventListener('error', failed);
      worker.addEventListener('messageerror', failed);
    }
    this.greetOne(worker);
    return worker;
  }

  private acquire(): Promise<Worker> {
    let worker: Worker | undefined;
    while ((worker = this.idle.pop())) {
      if (!this.broken.has(worker)) return Promise.resolve(worker);
      this.discard(worker);
    }
    if (this.created < this.size) {
      try {
        return Promise.resolve(this.spawn());
      } catch (error) {
        return Promise.reject(error);
      }
    }
    return new Promise((resolve, reject) => this.waiting.push({ resolve, reject }));
  }

  /** Gives a returned worker (or, after a failure, a fresh one) to the next waiting task. */
  private hand(worker: Worker | null): void {
    const next = this.waiting.shift();
    if (!next) {
      if (worker) {
        worker.onmessage = null;
        worker.onerror = null;
        worker.onmessageerror = null;
        this.idle.push(worker);
      }
      return;
    }
    if (worker) {
      next.resolve(worker);
      return;
    }
    try {
      next.resolve(this.spawn());
    } catch (error) {
      next.reject(error);
    }
  }
}

/** `answer`, or a rejection once `limitMs` has passed without it. */
function withinTime<T>(answer: Promise<T>, limitMs: number | undefined): Promise<T> {
  if (limitMs === undefined) return answer;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`The worker did not answer within ${limitMs} ms`)), limitMs);
  });
  return Promise.race([answer, late]).finally(() => clearTimeout(timer));
}

/** Sends `message` to `worker` and resolves with its one answer (`{ error }` rejects). */
function exchange<T>(worker: Worker, message: unknown, transfer: Transferable[]): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    worker.onmessage = (event: MessageEvent) => {
      const data = event.data as { error?: string } | null;
      if (data && typeof data.error === 'string') reject(new Error(data.error));
      else resolve(event.data as T);
    };
    worker.onerror = (event) => reject(workerError(event));
    worker.onmessageerror = (event) => reject(workerError(event));
    worker.postMessage(message, transfer);
  });
}

/** An error for a worker's uncaught failure, with whatever the event tells about it. */
export function workerError(event: ErrorEvent | Event): Error {
  const message =
    typeof ErrorEvent !== 'undefined' && event instanceof ErrorEvent && event.message
      ? event.message
      : event.type === 'messageerror'
        ? 'a message it sent could not be read'
        : 'the worker stopped with an error';
  return new Error(`Worker failed: ${message}`);
}
