import { beforeEach, describe, expect, it, vi } from 'vitest';
import { writeFileInParts } from '@platform/api/fs';
import { DEFAULT_PROCESSING_OPTIONS } from '../appState';
import type { BandReply, FromFrameWorker } from './frameProtocol';

/** A framing or band worker whose messages the test reads and whose answers the test sends. */
class ScriptedWorker {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onmessageerror: ((event: Event) => void) | null = null;
  readonly received: unknown[] = [];
  terminated = false;
  constructor(readonly name: string) {}
  postMessage(message: unknown): void {
    this.received.push(message);
  }
  say(data: FromFrameWorker | BandReply): void {
    this.onmessage?.({ data } as MessageEvent);
  }
  terminate(): void {
    this.terminated = true;
  }
}

let made: ScriptedWorker[] = [];
// Each test has pools of its own.
let framePngInParts: typeof import('./framedPng').framePngInParts;
const ipc = vi.fn();
const writes = () =>
  ipc.mock.calls.filter(([cmd]) => cmd === 'plugin:fs|write_file').map(([, , options]) => options.headers.part.split(':').slice(1).join(':'));
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(async () => {
  made = [];
  vi.resetModules();
  ({ framePngInParts } = await import('./framedPng'));
  // Four cores: three band workers, two pictures at once.
  vi.stubGlobal('navigator', { hardwareConcurrency: 4 });
  vi.stubGlobal(
    'Worker',
    class extends ScriptedWorker {
      constructor(_url: URL, options: { name: string }) {
        super(options.name);
        made.push(this);
      }
    },
  );
  ipc.mockReset().mockImplementation(async (cmd: string, _body: unknown, options?: { headers: { part: string } }) => {
    if (cmd !== 'plugin:fs|write_file') return null;
    // The shell refuses a part that fits no transfer of the file, which it then drops.
    if (options?.headers.part.endsWith(':1:2')) throw 'does not fit the parts before it';
    return null;
  });
  vi.stubGlobal('__shellIpc', { invoke: ipc });
});

const bandWorkers = () => made.filter((worker) => worker.name === 'png-band');

function band(index: number, bands: number) {
  return { type: 'band' as const, rows: new Uint8ClampedArray(16), above: null, width: 4, channels: 4 as const, first: index === 0, last: index === bands - 1 };
}

function encoded(request: unknown, byte: number): BandReply {
  const { rows } = request as { rows: Uint8ClampedArray };
  return { chunk: Uint8Array.of(byte), adler: 1, length: 17, encodeMs: 1, rows };
}

describe('a framed picture whose file goes out in parts', () => {
  it('sends nothing more once a band has failed: bands answered later are dropped, and the shell is told to drop the file', async () => {
    const file = new File(['x'], 'a.jpg', { type: 'image/jpeg' });
    const framed = framePngInParts(file, { ...DEFAULT_PROCESSING_OPTIONS }, (count) => writeFileInParts('/out/a-ostrel.png', count));
    const outcome = framed.then(
      () => 'framed',
      (error: Error) => error.message,
    );
    await vi.waitFor(() => expect(made.find((worker) => worker.name === 'frame')?.received.length).toBe(1));
    const frame = made.find((worker) => worker.name === 'frame')!;
    const bands = 3;
    frame.say({ type: 'started', decodeStart: 0, decodeEnd: 1, sourceWidth: 4, sourceHeight: 12, streamed: false, width: 4, height: 12, channels: 4, bandCount: bands });
    for (let index = 0; index < bands; index++) frame.say(band(index, bands));
    await vi.waitFor(() => expect(bandWorkers().map((worker) => worker.received.length)).toEqual([1, 1, 1]));
    const [first, second, third] = bandWorkers();

    // The first band is encoded and goes out; the second fails while the third is still out.
    first.say(encoded(first.received[0], 1));
    await flush();
    second.say({ error: 'Not enough memory to encode the input of 16 bytes' });
    expect(await outcome).toBe('Not enough memory to encode the input of 16 bytes');
    third.say(encoded(third.received[0], 3));
    await flush();
    await flush();

    // Head and first band went out; the third band's part never did, and the transfer was ended
    // after them, with a part that fits no transfer of five.
    expect(writes()).toEqual(['0:5', '1:5', '1:2']);
    // The framing worker that failed is ended, not lent out again.
    expect(frame.terminated).toBe(true);
  });

  it('drops a band answered after the framing worker failed, and has the shell drop the head sent before it', async () => {
    const framed = framePngInParts(new Blob(['x']), { ...DEFAULT_PROCESSING_OPTIONS }, (count) => writeFileInParts('/out/b-ostrel.png', count));
    const outcome = framed.then(
      () => 'framed',
      (error: Error) => error.message,
    );
    await vi.waitFor(() => expect(made.find((worker) => worker.name === 'frame')?.received.length).toBe(1));
    const frame = made.find((worker) => worker.name === 'frame')!;
    frame.say({ type: 'started', decodeStart: 0, decodeEnd: 1, sourceWidth: 4, sourceHeight: 8, streamed: true, width: 4, height: 8, channels: 4, bandCount: 2 });
    frame.say(band(0, 2));
    await vi.waitFor(() => expect(bandWorkers().length).toBe(1));
    frame.say({ type: 'failed', message: 'Image load failed' });
    expect(await outcome).toBe('Image load failed');
    bandWorkers()[0].say(encoded(bandWorkers()[0].received[0], 1));
    await flush();
    await flush();
    expect(writes()).toEqual(['0:4', '1:2']);
  });
});
