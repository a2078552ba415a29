import { beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from './core';
import { confirm, message, open } from './dialog';
import { listen } from './event';
import { PARTS_IN_FLIGHT, WRITE_PART_BYTES, readFile, writeFile, writeFileInParts } from './fs';
import { join } from './path';
import { getCurrentWindow } from './window';

const ipc = vi.fn();

beforeEach(() => {
  ipc.mockReset().mockResolvedValue('answer');
  vi.stubGlobal('__shellIpc', { invoke: ipc });
  vi.stubGlobal('__shellMetadata', {
    currentWindow: { label: 'win' },
    currentWebview: { windowLabel: 'win', label: 'view' },
  });
});

describe('page-side commands', () => {
  const bytes = new Uint8Array([1, 2, 3]);
  it.each([
    ['open', () => open({ directory: true, multiple: false, title: 'Pick' }), ['plugin:dialog|open', { options: { directory: true, multiple: false, title: 'Pick' } }, undefined]],
    ['message', () => message('Done.'), ['plugin:dialog|message', { message: 'Done.' }, undefined]],
    ['confirm', () => confirm('Sure?'), ['plugin:dialog|confirm', { message: 'Sure?' }, undefined]],
    ['join', () => join('/home/u/out', 'a-ostrel.png'), ['plugin:path|join', { paths: ['/home/u/out', 'a-ostrel.png'] }, undefined]],
    [
      'writeFile without options',
      () => writeFile('/home/u/out dir/ä.png', bytes),
      ['plugin:fs|write_file', bytes, { headers: { path: '%2Fhome%2Fu%2Fout%20dir%2F%C3%A4.png', options: 'undefined' } }],
    ],
    [
      'writeFile with options',
      () => writeFile('/x', bytes, { append: true }),
      ['plugin:fs|write_file', bytes, { headers: { path: '%2Fx', options: '{"append":true}' } }],
    ],
    ['window minimize', () => getCurrentWindow().minimize(), ['plugin:window|minimize', { label: 'view' }, undefined]],
    ['window close', () => getCurrentWindow().close(), ['plugin:window|close', { label: 'view' }, undefined]],
  ])('%s', async (_name, call, expected) => {
    await expect(call()).resolves.toBe('answer');
    expect(ipc).toHaveBeenCalledTimes(1);
    expect(ipc.mock.calls[0]).toEqual(expected);
    // Bytes travel as they are, not copied.
    if (expected[1] instanceof Uint8Array) expect(ipc.mock.calls[0][1]).toBe(bytes);
  });

  it('sends a large file in parts, a few at a time and the last alone, that join into its bytes', async () => {
    const count = 5;
    const size = (count - 1) * WRITE_PART_BYTES + 5;
    const file = new Uint8Array(size);
    for (let i = 0; i < size; i++) file[i] = i % 251;
    let inFlight = 0;
    let most = 0;
    const inFlightAtLast: number[] = [];
    ipc.mockImplementation(async (_cmd, _part, options) => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      if (options.headers.part.endsWith(`:${count - 1}:${count}`)) inFlightAtLast.push(inFlight);
      await new Promise((resolve) => setTimeout(resolve, 1 + Math.random() * 3));
      inFlight -= 1;
    });
    await expect(writeFile('/out/a.png', file)).resolves.toBeUndefined();
    expect(ipc).toHaveBeenCalledTimes(count);
    expect(most).toBe(PARTS_IN_FLIGHT);
    // The last part goes alone, after every other has been answered.
    expect(inFlightAtLast).toEqual([1]);
    const places = ipc.mock.calls.map(([, , options]) => options.headers.part as string);
    const id = places[0].split(':')[0];
    expect(id).toMatch(/^[0-9a-f]{16}$/);
    expect(places.sort()).toEqual(Array.from({ length: count }, (_, i) => `${id}:${i}:${count}`));
    for (const [cmd, , options] of ipc.mock.calls) {
      expect(cmd).toBe('plugin:fs|write_file');
      expect(options.headers).toMatchObject({ path: '%2Fout%2Fa.png', options: 'undefined' });
    }
    const joined = new Uint8Array(size);
    for (const [, part, options] of ipc.mock.calls) {
      const index = Number(options.headers.part.split(':')[1]);
      expect(part.length).toBe(index === count - 1 ? 5 : WRITE_PART_BYTES);
      joined.set(part, index * WRITE_PART_BYTES);
    }
    expect(joined.findIndex((b, i) => b !== file[i])).toBe(-1);
    // A file of exactly one part's size goes as one call, without a part.
    ipc.mockReset().mockResolvedValue(undefined);
    await writeFile('/out/b.png', file.subarray(0, WRITE_PART_BYTES));
    expect(ipc).toHaveBeenCalledTimes(1);
    expect(ipc.mock.calls[0][2].headers.part).toBeUndefined();
  });

  it('sends no further part once the shell refuses one, and passes its error on', async () => {
    ipc.mockImplementation(async (_cmd, _part, options) => {
      if (options.headers.part.split(':')[1] === '1') throw 'failed to write: disk full';
    });
    await expect(writeFile('/out/a.png', new Uint8Array(10 * WRITE_PART_BYTES))).rejects.toBe('failed to write: disk full');
    // Parts 0 and 1 went together; none followed the refusal, not even the last.
    const sent = ipc.mock.calls.map(([, , options]) => Number(options.headers.part.split(':')[1]));
    expect(sent.sort()).toEqual([0, 1]);
  });

  it('reads a file as the bytes the shell answers with', async () => {
    const answer = new Uint8Array([1, 2, 3]).buffer;
    ipc.mockResolvedValue(answer);
    const bytes = await readFile('/home/u/ä b.jpg');
    expect(ipc.mock.calls).toEqual([['plugin:fs|read_file', { path: '/home/u/ä b.jpg' }, undefined]]);
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect(bytes.buffer).toBe(answer);
  });

  it('listens through the page registry and the shell, and stops on both', async () => {
    const registry = { register: vi.fn(() => 7), unregister: vi.fn(), deliver: vi.fn() };
    vi.stubGlobal('__shellEvents', registry);
    ipc.mockResolvedValue(7);
    const handler = vi.fn();
    const stop = await listen('shell://drag-drop', handler);
    expect(registry.register).toHaveBeenCalledWith('shell://drag-drop', handler);
    expect(ipc.mock.calls).toEqual([['plugin:event|listen', { event: 'shell://drag-drop', target: { kind: 'Any' }, handler: 7 }, undefined]]);
    stop();
    expect(registry.unregister).toHaveBeenCalledWith(7);
    expect(ipc.mock.calls[1]).toEqual(['plugin:event|unlisten', { event: 'shell://drag-drop', eventId: 7 }, undefined]);

    // A refusal of the shell takes the handler out of the registry again.
    ipc.mockRejectedValue('Command listen not found');
    await expect(listen('x', handler)).rejects.toBe('Command listen not found');
    expect(registry.unregister).toHaveBeenCalledTimes(2);
    vi.stubGlobal('__shellEvents', undefined);
    await expect(listen('x', handler)).rejects.toThrow('event registry is missing');
  });

  it('sends parts handed over out of order as they come, a few at a time, and the last once all are answered', async () => {
    const answers: (() => void)[] = [];
    let inFlight = 0;
    let most = 0;
    ipc.mockImplementation(
      () =>
        new Promise<void>((resolve) => {
          inFlight += 1;
          most = Math.max(most, inFlight);
          answers.push(() => {
            inFlight -= 1;
            resolve();
          });
        }),
    );
    const parts = writeFileInParts('/out/a.png', 5);
    parts.send(2, Uint8Array.of(2));
    parts.send(0, Uint8Array.of(0));
    parts.send(3, Uint8Array.of(3));
    const done = parts.finish(Uint8Array.of(4));
    parts.send(1, Uint8Array.of(1));
    const places = () => ipc.mock.calls.map(([, , options]) => options.headers.part.split(':').slice(1).join(':'));
    expect(places()).toEqual(['2:5', '0:5'].slice(0, PARTS_IN_FLIGHT));
    while (answers.length > 0) {
      answers.shift()!();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    await done;
    expect(places()).toEqual(['2:5', '0:5', '3:5', '1:5', '4:5']);
    expect(most).toBe(PARTS_IN_FLIGHT);
    expect(new Set(ipc.mock.calls.map(([, , options]) => options.headers.part.split(':')[0])).size).toBe(1);
    expect(ipc.mock.calls.map(([, body]) => body[0])).toEqual([2, 0, 3, 1, 4]);
  });

  it('gives a file up: nothing more is sent, and once the parts on their way are answered the shell is told to drop it', async () => {
    const answers: (() => void)[] = [];
    ipc.mockImplementation((_cmd, _body, options) =>
      // The shell refuses the part that ends the transfer; the page expects that.
      options.headers.part.endsWith(':1:2') ? Promise.reject('does not fit the parts before it') : new Promise<void>((resolve) => answers.push(resolve)),
    );
    const places = () => ipc.mock.calls.map(([, , options]) => options.headers.part.split(':').slice(1).join(':'));
    const parts = writeFileInParts('/out/a.png', 6);
    for (let index = 0; index < 3; index++) parts.send(index, Uint8Array.of(index));
    const abandoned = parts.abandon();
    expect(parts.abandon()).toBe(abandoned);
    parts.send(3, Uint8Array.of(3));
    await expect(parts.finish(Uint8Array.of(5))).rejects.toThrow('given up before its last part');
    // Part 2 was still waiting its turn: it never goes. Those on their way are answered first.
    expect(places()).toEqual(['0:6', '1:6'].slice(0, PARTS_IN_FLIGHT));
    while (answers.length > 0) {
      answers.shift()!();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    await expect(abandoned).resolves.toBeUndefined();
    expect(places()).toEqual(['0:6', '1:6', '1:2']);
    const [cmd, body, options] = ipc.mock.calls.at(-1)!;
    expect(cmd).toBe('plugin:fs|write_file');
    expect(body).toEqual(new Uint8Array(0));
    expect(options.headers).toMatchObject({ path: '%2Fout%2Fa.png', options: 'undefined' });
    expect(new Set(ipc.mock.calls.map(([, , o]) => o.headers.part.split(':')[0])).size).toBe(1);

    // A file of two parts is ended with a transfer of three; one that sent nothing sends nothing.
    ipc.mockReset().mockResolvedValue(undefined);
    const two = writeFileInParts('/out/b.png', 2);
    two.send(0, Uint8Array.of(0));
    await two.abandon();
    expect(places()).toEqual(['0:2', '2:3']);
    ipc.mockReset();
    await writeFileInParts('/out/c.png', 4).abandon();
    await writeFileInParts('/out/d.png', 1).abandon();
    expect(ipc).not.toHaveBeenCalled();
  });

  it('sends a file of one part as a plain write, and refuses a part out of range', async () => {
    const parts = writeFileInParts('/out/a.png', 1);
    expect(() => parts.send(0, Uint8Array.of(1))).toThrow(/not one of the 0 parts/);
    await parts.finish(Uint8Array.of(9));
    expect(ipc.mock.calls).toEqual([['plugin:fs|write_file', Uint8Array.of(9), { headers: { path: '%2Fout%2Fa.png', options: 'undefined' } }]]);
    expect(() => writeFileInParts('/out/a.png', 3).send(2, Uint8Array.of(1))).toThrow(/not one of the 2 parts/);
  });

  it('passes the shell error text through as the rejection', async () => {
    ipc.mockRejectedValue('forbidden path: /etc/x');
    await expect(invoke('plugin:fs|write_file')).rejects.toBe('forbidden path: /etc/x');
  });

  it('rejects clearly outside the shell', async () => {
    vi.stubGlobal('__shellIpc', undefined);
    await expect(invoke('plugin:path|join', { paths: [] })).rejects.toThrow('command channel is missing');
  });

  it('labels the window handle with the web view label and needs the metadata global', () => {
    expect(getCurrentWindow().label).toBe('view');
    vi.stubGlobal('__shellMetadata', undefined);
    expect(() => getCurrentWindow()).toThrow(/metadata/);
  });
});
