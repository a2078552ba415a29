import { beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from './core';
import { confirm, message, open } from './dialog';
import { writeFile } from './fs';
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
