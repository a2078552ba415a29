import { invoke } from './core';

/** A handle on one window of the program. */
export interface WindowHandle {
  readonly label: string;
  minimize(): Promise<void>;
  close(): Promise<void>;
}

/** A handle on the window whose web view runs this page. */
export function getCurrentWindow(): WindowHandle {
  const metadata = window.__shellMetadata;
  if (!metadata) {
    throw new Error('The page metadata global is missing: the page is not running inside the shell');
  }
  const label = metadata.currentWebview.label;
  return {
    label,
    minimize: () => invoke<void>('plugin:window|minimize', { label }),
    close: () => invoke<void>('plugin:window|close', { label }),
  };
}
