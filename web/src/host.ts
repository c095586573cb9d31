// The page's access to the shell's injected bridge. The bridge is defined by a
// user script of the desktop shell before any page script runs.

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface HostChannel {
  id: number;
}

export interface HostBridge {
  invoke(command: string, args?: Record<string, unknown> | Uint8Array, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (event: HostEvent) => void): Promise<() => void>;
  channel(onMessage: (message: unknown) => void): HostChannel;
  version(): Promise<string>;
  /** Tells the window that the page has drawn its first screen, which it keeps unseen until then. */
  shown(): void;
}

declare global {
  interface Window {
    __CORVINHALL__?: HostBridge;
  }
}

export function hostBridge(): HostBridge {
  const bridge = window.__CORVINHALL__;
  if (!bridge) throw new Error('The desktop host is not available.');
  return bridge;
}
