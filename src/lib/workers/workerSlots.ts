// Several slots on one web worker, each standing in for a worker of a WorkerPool: the pool then
// sends a worker its next messages while it still works on an earlier one, and the worker can
// start on what they need (such as reading a file) meanwhile.
//
// Every message the worker answers goes to it numbered (`Numbered`), and its answer names that
// number (`NumberedAnswer`): answers are matched to their messages by it, never by their order, so
// an answer that comes early, twice or for no message asked cannot be taken for another message's.
// The messages it takes without a word (greetings, sent once to each worker) go as they are;
// `answered` tells the two apart. A worker that fails in a way that says nothing of which message
// it was on (an error event, an answer that cannot be read, a worker that could not start) is
// ended, and every message it still held fails, so no message is left waiting for an answer that
// will never come.

/** A message the worker answers, as it is sent: the answer names `id`. */
export interface Numbered<T = unknown> {
  id: number;
  message: T;
}

/** A worker's answer to the numbered message `id`. */
export interface NumberedAnswer<T = unknown> {
  id: number;
  answer: T;
}

/** Whether a message from a worker is an answer to a numbered message. */
export function isNumberedAnswer(data: unknown): data is NumberedAnswer {
  return typeof data === 'object' && data !== null && Number.isSafeInteger((data as { id?: unknown }).id) && 'answer' in data;
}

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
  /** The slots whose messages the worker has yet to answer, by their messages' numbers. */
  awaiting: Map<number, Slot>;
  /** Messages taken without a word that this worker has been sent already. */
  greetings: Set<unknown>;
  ended: boolean;
}

export class WorkerSlots {
  private readonly shared: Shared[] = [];
  private lastId = 0;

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
    const id = ++this.lastId;
    // Sent first: a message that cannot be sent throws, and nothing awaits its answer.
    shared.worker.postMessage({ id, message } satisfies Numbered, transfer);
    shared.awaiting.set(id, slot);
  }

  /**
   * @internal Ends the worker under `slot`: a slot is ended when its task failed, which may have
   * left the worker half-way through it. The other slots on it that await answers fail too; the
   * rest move to a new worker when next used.
   */
  end(shared: Shared, cause: Event = new Event('error')): void {
    if (shared.ended) return;
    shared.ended = true;
    shared.worker.terminate();
    const failed = [...shared.awaiting.values()];
    shared.awaiting.clear();
    for (const slot of failed) slot.fail(cause);
  }

  private start(): Shared {
    const worker = this.create();
    const shared: Shared = { worker, slots: new Set(), awaiting: new Map(), greetings: new Set(), ended: false };
    worker.onmessage = (event) => {
      const data: unknown = event.data;
      const slot = isNumberedAnswer(data) ? shared.awaiting.get(data.id) : undefined;
      if (!slot || !isNumberedAnswer(data)) {
        console.warn('A worker sent an answer to no message awaiting one; it is ignored:', data);
        return;
      }
      shared.awaiting.delete(data.id);
      slot.onmessage?.(new MessageEvent('message', { data: data.answer }));
    };
    // Whose message failed is not known, nor what the worker still holds: every message awaiting
    // an answer from it fails, and it is replaced. An error event is also all a worker that could
    // not start gives, perhaps before it was sent anything.
    worker.onerror = (event) => this.end(shared, event);
    worker.onmessageerror = (event) => this.end(shared, event);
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
      const old = this.shared;
      old.slots.delete(this);
      this.shared = this.owner.place(this);
      // What the ended worker was greeted with, its successor needs too.
      for (const greeting of old.greetings) this.owner.send(this.shared, this, greeting, []);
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
