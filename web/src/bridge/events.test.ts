import { afterEach, describe, expect, it } from 'vitest';
import type { HostBridge, HostEvent } from '../host';
import { subscribe } from './events';

afterEach(() => {
  delete window.__CORVINHALL__;
});

function bridgeWith(listen: HostBridge['listen']): void {
  window.__CORVINHALL__ = {
    invoke: async () => null,
    listen,
    channel: () => ({ id: 1 }),
    version: async () => '1.0.0',
    shown: () => undefined,
  };
}

describe('subscribe', () => {
  it('delivers payloads until disposed', async () => {
    let emit: (e: HostEvent) => void = () => undefined;
    let unlistened = 0;
    bridgeWith(async (_event, handler) => {
      emit = handler;
      return () => unlistened++;
    });
    const got: unknown[] = [];
    const dispose = subscribe('lock-now', (p) => got.push(p));
    await Promise.resolve();
    emit({ event: 'lock-now', payload: 'sleep' });
    dispose();
    dispose();
    emit({ event: 'lock-now', payload: 'idle' });
    expect(got).toEqual(['sleep']);
    expect(unlistened).toBe(1);
  });

  it('disposing before the shell confirmed ends the subscription when the confirmation arrives', async () => {
    let confirm: (fn: () => void) => void = () => undefined;
    let unlistened = 0;
    bridgeWith(() => new Promise((resolve) => (confirm = resolve)));
    const dispose = subscribe('desktop-menu', () => undefined);
    dispose();
    expect(unlistened).toBe(0);
    confirm(() => unlistened++);
    await new Promise((r) => setTimeout(r, 0));
    expect(unlistened).toBe(1);
  });

  it('ignores a failed subscription and a missing bridge', async () => {
    bridgeWith(() => Promise.reject(new Error('not allowed')));
    const dispose = subscribe('desktop-import-file', () => undefined);
    await new Promise((r) => setTimeout(r, 0));
    dispose();
    delete window.__CORVINHALL__;
    expect(() => subscribe('x', () => undefined)()).not.toThrow();
  });
});
