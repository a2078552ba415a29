// Globals that the native shell injects into every page before the page's own scripts run.

export {};

declare global {
  /** Options of one command call. */
  interface ShellInvokeOptions {
    /** Items that travel beside the payload as request headers. */
    headers?: Record<string, string>;
  }

  /** The command channel. */
  interface ShellIpc {
    /**
     * Sends one command; resolves with the answer's value, rejects with the error text.
     * A byte payload travels raw as the request body; a command that answers with bytes
     * resolves with an ArrayBuffer.
     */
    invoke(
      cmd: string,
      payload?: Record<string, unknown> | Uint8Array | ArrayBuffer,
      options?: ShellInvokeOptions,
    ): Promise<unknown>;
  }

  /** The page's handlers of the shell's events, by number; the shell delivers through it. */
  interface ShellEvents {
    register(event: string, handler: (event: { event: string; id: number; payload: unknown }) => void): number;
    unregister(id: number): void;
    deliver(event: string, payload: unknown): void;
  }

  /** Labels of the window and the web view the page runs in. */
  interface ShellMetadata {
    currentWindow: { label: string };
    currentWebview: { windowLabel: string; label: string };
  }

  /** Facts about the operating system. */
  interface ShellOsInfo {
    readonly platform: string;
    readonly arch: string;
    readonly family: string;
    readonly os_type: string;
    readonly version: string;
    readonly exe_extension: string;
    readonly eol: string;
  }

  interface Window {
    __shellIpc?: ShellIpc;
    __shellMetadata?: ShellMetadata;
    readonly __shellEvents?: ShellEvents;
    readonly __shellOsInfo?: ShellOsInfo;
  }
}
