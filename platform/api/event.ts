import { invoke } from './core';

/** One event of the shell as a handler receives it. */
export interface ShellEvent<T> {
  event: string;
  /** The number of the handler it was delivered to. */
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;

/**
 * Runs `handler` for every event named `event` that the shell delivers to this page, until the
 * returned function is called. Resolves once the shell delivers the events.
 */
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const events = window.__shellEvents;
  if (!events) throw new Error(`Cannot listen for "${event}": the shell's event registry is missing`);
  const id = events.register(event, handler as EventCallback<unknown>);
  try {
    await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: id });
  } catch (error) {
    events.unregister(id);
    throw error;
  }
  return () => {
    events.unregister(id);
    invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {
      // The page no longer runs the handler; the shell only keeps delivering to nobody.
    });
  };
}
