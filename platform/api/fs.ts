import { invoke } from './core';

/**
 * Writes `data` to the file at `path`, creating or replacing it. The bytes travel raw as the request
 * body; the path and the options travel as header items.
 */
export function writeFile(path: string, data: Uint8Array, options?: object): Promise<void> {
  return invoke<void>('plugin:fs|write_file', data, {
    headers: {
      path: encodeURIComponent(path),
      // Absent options are sent as the text "undefined", which the shell reads as its defaults.
      options: String(JSON.stringify(options)),
    },
  });
}
