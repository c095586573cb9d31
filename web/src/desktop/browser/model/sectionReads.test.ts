import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../../testing/fakeBridge';

afterEach(() => {
  delete window.__CORVINHALL__;
});

describe('the sections read ahead of an unlock', () => {
  it('are the reads of the first load, each taken once', async () => {
    vi.resetModules();
    const { calls } = installFakeBridge((command) =>
      command === 'db_open' ? { exists: true } : command === 'db_first' ? null : [],
    );
    const { readVaultSectionsAhead } = await import('../../../db/repositories/readAhead');
    const { loadDesktopVault } = await import('./loadVault');
    await readVaultSectionsAhead('v');
    const ahead = calls.filter((c) => c.command === 'db_all');
    calls.length = 0;
    await loadDesktopVault('v');
    expect(calls.filter((c) => c.command === 'db_all')).toEqual([]);
    await loadDesktopVault('v');
    expect(calls.filter((c) => c.command === 'db_all')).toEqual(ahead);
  });
});
