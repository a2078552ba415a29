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

/**
 * Writes `data` to the file at `path`, creating or replacing it. The bytes travel raw as the request
 * body; the path and the options travel as header items. A file larger than `WRITE_PART_BYTES` is
 * sent in parts, a few at a time; the shell writes it once the last part is in, so a write that
 * fails half way leaves the earlier file as it was.
 */
export async function writeFile(path: string, data: Uint8Array, options?: object): Promise<void> {
  const headers = {
    path: encodeURIComponent(path),
    // Absent options are sent as the text "undefined", which the shell reads as its defaults.
    options: String(JSON.stringify(options)),
  };
  if (data.length <= WRITE_PART_BYTES) {
    return invoke<void>('plugin:fs|write_file', data, { headers });
  }
  const id = partId();
  const count = Math.ceil(data.length / WRITE_PART_BYTES);
  const send = (index: number) =>
    invoke<void>('plugin:fs|write_file', data.subarray(index * WRITE_PART_BYTES, (index + 1) * WRITE_PART_BYTES), {
      headers: { ...headers, part: `${id}:${index}:${count}` },
    });
  // The parts but the last travel a few at a time, in any order; the last goes once all of them are
  // in, and its answer is the write's. After a refusal no further part is sent.
  let next = 0;
  let refused = false;
  const lane = async () => {
    while (!refused && next < count - 1) {
      await send(next++).catch((error: unknown) => {
        refused = true;
        throw error;
      });
    }
  };
  await Promise.all(Array.from({ length: Math.min(PARTS_IN_FLIGHT, count - 1) }, lane));
  await send(count - 1);
}

/** Reads the whole file at `path`; the shell answers with its bytes. */
export async function readFile(path: string): Promise<Uint8Array<ArrayBuffer>> {
  const bytes = await invoke<ArrayBuffer>('plugin:fs|read_file', { path });
  return new Uint8Array(bytes);
}
