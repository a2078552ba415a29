import { invoke } from './core';

/**
 * Largest request body sent at once. A body of many megabytes holds the page's script thread and
 * the window's drawing for the whole of its transfer (about 70–100 ms for 10 MB measured here);
 * parts of this size cost about 10 ms each, and the whole file gets there sooner.
 */
export const WRITE_PART_BYTES = 1 << 20;

function partId(): string {
  const random = new Uint8Array(8);
  crypto.getRandomValues(random);
  return Array.from(random, (b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * Writes `data` to the file at `path`, creating or replacing it. The bytes travel raw as the request
 * body; the path and the options travel as header items. A file larger than `WRITE_PART_BYTES` is
 * sent in parts, one after another; the shell writes it once the last part is in, so a write that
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
  for (let index = 0; index < count; index++) {
    const part = data.subarray(index * WRITE_PART_BYTES, (index + 1) * WRITE_PART_BYTES);
    await invoke<void>('plugin:fs|write_file', part, { headers: { ...headers, part: `${id}:${index}:${count}` } });
  }
}
