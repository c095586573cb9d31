// A recording stand-in for the shell's bridge, for unit tests of code that
// calls host commands without needing the real host.

import type { HostBridge } from '../host';

export interface RecordedCall {
  command: string;
  args: unknown;
  headers?: Record<string, string>;
}

export type Answer = (command: string, args: unknown) => unknown;

export function installFakeBridge(answer: Answer = () => null): { calls: RecordedCall[]; bridge: HostBridge } {
  const calls: RecordedCall[] = [];
  const bridge: HostBridge = {
    async invoke(command, args, options) {
      calls.push({ command, args, ...(options?.headers ? { headers: options.headers } : {}) });
      return answer(command, args);
    },
    async listen() {
      return () => undefined;
    },
    channel() {
      return { id: 1 };
    },
    async version() {
      return '1.0.0';
    },
    shown() {},
  };
  window.__CORVINHALL__ = bridge;
  return { calls, bridge };
}
