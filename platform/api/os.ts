import { invoke } from './core';

/**
 * Bytes of memory the machine can still give without swapping (the kernel's estimate, bounded by
 * the program's control-group limit when one is set), as the shell reads it now; null when the
 * shell cannot tell or the page runs outside the shell.
 */
export async function availableMemory(): Promise<number | null> {
  try {
    const bytes = await invoke<number | null>('plugin:os|available_memory');
    return typeof bytes === 'number' && Number.isFinite(bytes) && bytes >= 0 ? bytes : null;
  } catch {
    return null;
  }
}
