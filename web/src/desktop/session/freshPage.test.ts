import { expect, it } from 'vitest';
import { needsFreshPage } from './useFreshPageOnLock';

const A = 'vault-a';
const B = 'vault-b';
it.each([
  ['the open vault locks, or an import replaced it', { vaultId: A, isLocked: false }, { vaultId: A, isLocked: true }, true],
  ['another vault is shown after an import', { vaultId: A, isLocked: false }, { vaultId: B, isLocked: true }, false],
  ['another vault is chosen while locked', { vaultId: A, isLocked: true }, { vaultId: B, isLocked: true }, false],
  ['unlocking', { vaultId: A, isLocked: true }, { vaultId: A, isLocked: false }, false],
  ['a restore on the setup screen', { vaultId: null, isLocked: true }, { vaultId: A, isLocked: true }, false],
  ['nothing changes while locked', { vaultId: A, isLocked: true }, { vaultId: A, isLocked: true }, false],
  ['no vault at all', { vaultId: null, isLocked: false }, { vaultId: null, isLocked: true }, false],
])('%s', (_name, before, now, reload) => {
  expect(needsFreshPage(before, now)).toBe(reload);
});
