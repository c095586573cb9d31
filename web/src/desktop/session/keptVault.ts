// The vault an import showed while another one was unlocked stays the current one across the fresh
// page that follows; any other start begins with the newest vault. Kept once, in web storage, which
// the fresh page shares.

import { readStored, writeStored } from './storage';

const KEPT_VAULT_KEY = 'corvinhall_vault_after_lock';

export function keepVaultForFreshPage(vaultId: string | null): void {
  writeStored(KEPT_VAULT_KEY, vaultId);
}

/** The kept vault's id, handed out once. */
export function takeKeptVault(): string | null {
  const kept = readStored(KEPT_VAULT_KEY);
  if (kept !== null) writeStored(KEPT_VAULT_KEY, null);
  return kept;
}
