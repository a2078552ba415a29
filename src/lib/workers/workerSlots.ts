// Several slots on one web worker, each standing in for a worker of a WorkerPool: the pool then
// sends a worker its next messages while it still works on an earlier one, and the worker can
// start on what they need (such as reading a file) meanwhile. The worker takes its messages one
// at a time and answers each message it answers in the order they came; `answered` tells those
// messages from the ones it takes without a word (greetings, sent once to each worker).

/** The part of a worker that WorkerPool uses. */
interface WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
  terminate(): void;
}

interface Shared {
  worker: Worker;
  slots: Set<Slot>;
  /** The slots whose messages the worker has yet to answer, in the order it will answer them. */
  awaiting: Slot[];
  /** Messages taken without a word that this worker has been sent already. */
  greetings: Set<unknown>;
  ended: boolean;
}

export class WorkerSlots {
  private readonly shared: Shared[] = [];

  constructor(
    private readonly create: () => Worker,
    /** At most this many workers at once. */
    readonly workers: number,
    private readonly answered: (message: unknown) => boolean,
  ) {
    if (!Number.isInteger(workers) || workers < 1) throw new Error(`Worker slots need at least one worker, not ${workers}`);
  }

  /**
   * A new slot, as a worker for a pool: on a new worker while there are fewer than `workers`
   * and each has a slot already, else on the worker with the fewest, so that the first messages
   * go to different workers.
   */
  slot(): Worker {
    return new Slot(this) as unknown as Worker;
  }

  /** @internal The worker a slot is put on, made if needed. */
  place(slot: Slot): Shared {
    const alive = this.shared.filter((s) => !s.ended);
    this.shared.splice(0, this.shared.length, ...alive);
    let fewest = alive.reduce<Shared | null>((best, s) => (best && best.slots.size <= s.slots.size ? best : s), null);
    if (!fewest || (fewest.slots.size > 0 && alive.length < this.workers)) fewest = this.start();
    fewest.slots.add(slot);
    return fewest;
  }

  /** @internal Sends `message` for `slot`, which awaits its answer unless it is a greeting. */
  send(shared: Shared, slot: Slot, message: unknown, transfer: Transferable[]): void {
    if (!this.answered(message)) {
      if (shared.greetings.has(message)) return;
      shared.greetings.add(message);
      shared.worker.postMessage(message, transfer);
      return;
    }
    shared.worker.postMessage(message, transfer);
    shared.awaiting.push(slot);
  }

  /**
   * @internal Ends the worker under `slot`: a slot is ended when its task failed, which may have
   * left the worker half-way through it. The other slots on it that await answers fail too; the
   * rest move to a new worker when next used.
   */
  end(shared: Shared): void {
    if (shared.ended) return;
    shared.ended = true;
    shared.worker.terminate();
    const failed = shared.awaiting.splice(0);
    for (const slot of failed) slot.fail(new Event('error'));
  }

  private start(): Shared {
    const worker = this.create();
    const shared: Shared = { worker, slots: new Set(), awaiting: [], greetings: new Set(), ended: false };
    worker.onmessage = (event) => shared.awaiting.shift()?.onmessage?.(event);
    worker.onerror = (event) => {
      // Whose message failed is not known: every slot awaiting an answer hears of it.
      for (const slot of shared.awaiting.splice(0)) slot.fail(event);
    };
    this.shared.push(shared);
    return shared;
  }
}

/** One slot: what a WorkerPool takes for a worker. */
class Slot implements WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  private shared: Shared;

  constructor(private readonly owner: WorkerSlots) {
    this.shared = owner.place(this);
  }

  postMessage(message: unknown, transfer: Transferable[] = []): void {
    if (this.shared.ended) {
      this.shared.slots.delete(this);
      this.shared = this.owner.place(this);
    }
    this.owner.send(this.shared, this, message, transfer);
  }

  terminate(): void {
    this.shared.slots.delete(this);
    this.owner.end(this.shared);
  }

  /** @internal */
  fail(event: Event): void {
    this.onerror?.(event);
  }
}
