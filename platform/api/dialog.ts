import { invoke } from './core';

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
}

/** Shows the native file or folder picker; resolves with the chosen path(s), or null when cancelled. */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', { options });
}

/** Shows a native message box. */
export function message(text: string): Promise<void> {
  return invoke<void>('plugin:dialog|message', { message: text });
}

/** Shows a native OK/Cancel box; resolves with true for OK. */
export function confirm(text: string): Promise<boolean> {
  return invoke<boolean>('plugin:dialog|confirm', { message: text });
}
