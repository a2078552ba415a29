// The page's side of the command channel.

export type InvokePayload = Record<string, unknown> | Uint8Array | ArrayBuffer;
export type InvokeOptions = ShellInvokeOptions;

/**
 * Sends the command `cmd` to the shell and resolves with its answer.
 * Rejects with the shell's error text, or with an error when the page runs outside the shell.
 */
export function invoke<T = unknown>(cmd: string, payload?: InvokePayload, options?: InvokeOptions): Promise<T> {
  const ipc = window.__shellIpc;
  if (!ipc) {
    return Promise.reject(new Error(`Cannot send "${cmd}": the shell's command channel is missing`));
  }
  return ipc.invoke(cmd, payload, options) as Promise<T>;
}
