// A stand-in for the shell's bridge that records commands, answers them from a
// function (an Error answer rejects) and lets a test emit host events.

import type { HostBridge, HostEvent } from '../host';

export interface FakeHost {
  calls: { command: string; args: unknown }[];
  commands(): string[];
  emit(event: string, payload: unknown): void;
}

export function installFakeHost(answer: (command: string, args: unknown) => unknown = () => null): FakeHost {
  const calls: FakeHost['calls'] = [];
  const handlers = new Map<string, ((e: HostEvent) => void)[]>();
  const bridge: HostBridge = {
    async invoke(command, args) {
      calls.push({ command, args });
      const value = await answer(command, args);
      if (value instanceof Error) throw value;
      return value;
    },
    async listen(event, handler) {
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return () =>
        handlers.set(
          event,
          (handlers.get(event) ?? []).filter((h) => h !== handler),
        );
    },
    channel: () => ({ id: 1 }),
    version: async () => '1.0.0',
    shown: () => undefined,
  };
  window.__CORVINHALL__ = bridge;
  return {
    calls,
    commands: () => calls.map((c) => c.command),
    emit: (event, payload) => (handlers.get(event) ?? []).forEach((h) => h({ event, payload })),
  };
}

/** Answers for a host whose vault database holds these vault rows. */
export function vaultHost(rows: unknown[], others: (command: string, args: unknown) => unknown = () => null) {
  return (command: string, args: unknown) => {
    if (command === 'db_open') return { exists: rows.length > 0 };
    if (command === 'db_all') return rows;
    return others(command, args);
  };
}
