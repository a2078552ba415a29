import { invoke } from './core';

/** Joins path segments with the platform's separator; the shell normalises the result. */
export function join(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths });
}
