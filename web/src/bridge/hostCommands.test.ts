import { afterEach, expect, test } from 'vitest';
import { COMMAND_NAMES } from '../generated/config';
import { installFakeBridge } from '../testing/fakeBridge';
import * as hostCommands from './hostCommands';

afterEach(() => {
  delete window.__CORVINHALL__;
});

test('every command the page calls has a typed function, and no other', async () => {
  const { calls } = installFakeBridge();
  for (const fn of Object.values(hostCommands)) {
    if (typeof fn !== 'function') continue;
    await (fn as (...args: unknown[]) => Promise<unknown>)().catch(() => undefined);
  }
  const called = new Set(calls.map((c) => c.command));
  // Every listed command is one the page calls today.
  expect([...called].sort()).toEqual([...COMMAND_NAMES].sort());
  expect(calls).toHaveLength(called.size);
});

test('the argument objects and headers are the ones the host reads', async () => {
  const { calls } = installFakeBridge();
  await hostCommands.dbImportBegin(null);
  await hostCommands.dbAll('SELECT 1', [1]);
  await hostCommands.importStageWrite('a.enc', Uint8Array.of(1), true);
  await hostCommands.syncFolderCopyOut('t', 'p', 'n.enc');
  await hostCommands.lockFreshPage(null);
  expect(calls).toEqual([
    { command: 'db_import_begin', args: { snapshotFor: null } },
    { command: 'db_all', args: { sql: 'SELECT 1', params: [1] } },
    { command: 'import_stage_write', args: Uint8Array.of(1), headers: { 'qz-name': 'a.enc', 'qz-append': '1' } },
    { command: 'sync_folder_copy_out', args: { token: 't', path: 'p', name: 'n.enc' } },
    { command: 'lock_fresh_page', args: { cause: null } },
  ]);
});
