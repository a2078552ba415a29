import { invoke } from './core';

/**
 * Largest request body sent at once. A body of many megabytes holds the page's script thread and
 * the window's drawing for the whole of its transfer (about 70–100 ms for 10 MB measured here);
 * parts of this size cost about 10 ms each, and the whole file gets there sooner.
 */
export const WRITE_PART_BYTES = 1 << 20;

/** Parts on their way at once. Measured here, two answered 10 MiB in 168 ms and 20 MiB in 167 ms,
 * against 210 and 306 ms one after another; more gained little and held the page's thread longer. */
export const PARTS_IN_FLIGHT = 2;

function partId(): string {
  const random = new Uint8Array(8);
  crypto.getRandomValues(random);
  return Array.from(random, (b) => b.toString(16).padStart(2, '0')).join('');
}

function writeHeaders(path: string, options?: object): Record<string, string> {
  return {
    path: encodeURIComponent(path),
    // Absent options are sent as the text "undefined", which the shell reads as its defaults.
    options: String(JSON.stringify(options)),
  };
}

/** A file on its way to the shell in parts; the shell writes it once the last part is in. */
export interface PartWrite {
  /** Sends part `index` (0 <= index < count - 1), each once, in any order. */
  send(index: number, data: Uint8Array): void;
  /**
   * Sends the last part, after every part before it was given to `send` and has been answered;
   * resolves once the file is written. After a refusal no further part is sent, and this rejects
   * with the refusal.
   */
  finish(data: Uint8Array): Promise<void>;
  /**
   * Gives the file up, leaving the file at `path` as it was: no part is sent after this, and once
   * those on their way are answered, the shell is told to let go of what it holds of the file.
   * Resolves when that is done; never rejects.
   */
  abandon(): Promise<void>;
}

/**
 * Starts writing the file at `path` (creating or replacing it) in `count` parts that can be sent as
 * they are made, `PARTS_IN_FLIGHT` at a time. A file of one part is sent as a plain write. The
 * file is written only once the last part is in, so a write cut short leaves the earlier file as
 * it was.
 */
export function writeFileInParts(path: string, count: number, options?: object): PartWrite {
  if (!Number.isInteger(count) || count < 1) throw new Error(`A file cannot be sent in ${count} parts`);
  const headers = writeHeaders(path, options);
  const id = partId();
  const call = (index: number, data: Uint8Array) =>
    invoke<void>(
      'plugin:fs|write_file',
      data,
      count === 1 ? { headers } : { headers: { ...headers, part: `${id}:${index}:${count}` } },
    );
  const waiting: [number, Uint8Array][] = [];
  let inFlight = 0;
  let sentAny = false;
  let refusal: { error: unknown } | null = null;
  let abandoned: Promise<void> | null = null;
  const quiet: (() => void)[] = [];
  const whenQuiet = () =>
    inFlight === 0 && waiting.length === 0 ? Promise.resolve() : new Promise<void>((resolve) => quiet.push(resolve));
  const pump = () => {
    while (!refusal && !abandoned && inFlight < PARTS_IN_FLIGHT && waiting.length > 0) {
      const [index, data] = waiting.shift()!;
      inFlight += 1;
      sentAny = true;
      call(index, data).then(
        () => {},
        (error: unknown) => {
          refusal ??= { error };
          waiting.length = 0;
        },
      ).finally(() => {
        inFlight -= 1;
        pump();
        if (inFlight === 0 && waiting.length === 0) for (const resolve of quiet.splice(0)) resolve();
      });
    }
  };
  return {
    send(index, data) {
      if (!Number.isInteger(index) || index < 0 || index >= count - 1) {
        throw new Error(`Part ${index} is not one of the ${count - 1} parts before the last`);
      }
      if (refusal || abandoned) return;
      waiting.push([index, data]);
      pump();
    },
    async finish(data) {
      const givenUp = () => new Error(`The file ${path} was given up before its last part`);
      if (abandoned) throw givenUp();
      await whenQuiet();
      if (abandoned) throw givenUp();
      if (refusal) throw refusal.error;
      return call(count - 1, data);
    },
    abandon() {
      abandoned ??= (async () => {
        waiting.length = 0;
        // Sent only once the parts on their way are answered, so that none of them comes after it.
        await whenQuiet();
        if (!sentAny) return;
        // The last part of a transfer of another count fits nothing the shell holds of this file:
        // it drops the transfer and removes what it had written, and it can neither finish this
        // file nor start another. Its refusal is the answer expected.
        const other = count === 2 ? 3 : 2;
        await invoke<void>('plugin:fs|write_file', new Uint8Array(0), {
          headers: { ...headers, part: `${id}:${other - 1}:${other}` },
        }).catch(() => {});
      })();
      return abandoned;
    },
  };
}

/**
 * Writes `data` to the file at `path`, creating or replacing it. The bytes travel raw as the request
 * body; the path and the options travel as header items. A file larger than `WRITE_PART_BYTES` is
 * sent in parts, a few at a time; the shell writes it once the last part is in, so a write that
 * fails half way leaves the earlier file as it was.
 */
export async function writeFile(path: string, data: Uint8Array, options?: object): Promise<void> {
  const count = Math.max(1, Math.ceil(data.length / WRITE_PART_BYTES));
  const parts = writeFileInParts(path, count, options);
  for (let index = 0; index < count - 1; index++) {
    parts.send(index, data.subarray(index * WRITE_PART_BYTES, (index + 1) * WRITE_PART_BYTES));
  }
  return parts.finish(count === 1 ? data : data.subarray((count - 1) * WRITE_PART_BYTES));
}

/** Reads the whole file at `path`; the shell answers with its bytes. */
export async function readFile(path: string): Promise<Uint8Array<ArrayBuffer>> {
  const bytes = await invoke<ArrayBuffer>('plugin:fs|read_file', { path });
  return new Uint8Array(bytes);
}
