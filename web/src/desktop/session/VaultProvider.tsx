// The one vault session of the page: which copies are here, which one is
// current, and whether it is unlocked.

import { createContext, type ComponentChildren } from 'preact';
import { useCallback, useContext, useLayoutEffect, useMemo, useState } from 'preact/hooks';
import { getLockEpoch, setDEK, wipeDEK } from '../../crypto/dekHolder';
import { CryptoError, InvalidPasswordError, VaultLockedError } from '../../crypto/errors';
import { decrypt, deriveKey, unwrapDEK, VERIFICATION_STRING } from '../../crypto/keys';
import { dropReadsAhead } from '../../db/database';
import { VaultRepository, type Vault } from '../../db/repositories/vaults';
import { toByteArray } from '../../lib/base64';
import { useLatest } from '../../ui/useLatest';
import type { ShowImported } from './keptVault';
import { needsFreshPage, vaultKeptAcross } from './useFreshPageOnLock';
import { startingVault, takeVaultListRead } from './vaultList';

export interface VaultContextValue {
  vaults: Vault[];
  vault: Vault | null;
  isLocked: boolean;
  isLoading: boolean;
  unlockWithPassword(password: string): Promise<void>;
  lock(reason: string): void;
  switchVault(vaultId: string): void;
  /** Answers true when a fresh page comes that keeps the vault current (and shows the import's result). */
  showImportedVault: ShowImported;
}

const VaultContext = createContext<VaultContextValue | null>(null);

let unlocksRunning = 0;

/** True while an unlock is between its first step and setting the key. */
export function unlockInProgress(): boolean {
  return unlocksRunning > 0;
}

async function openVaultKey(vault: Vault, password: string): Promise<Uint8Array> {
  const salt = toByteArray(vault.salt);
  const { key: kek } = await deriveKey(password, salt);
  let dek: Uint8Array | null = null;
  try {
    try {
      dek = await unwrapDEK(vault.wrappedDek, kek);
    } catch (e) {
      if (e instanceof CryptoError) throw new InvalidPasswordError();
      throw e;
    }
    if ((await decrypt(vault.verificationToken, dek)) !== VERIFICATION_STRING) {
      throw new CryptoError('Verification failed');
    }
    const opened = dek;
    dek = null;
    return opened;
  } finally {
    kek.fill(0);
    dek?.fill(0);
  }
}

export function VaultProvider({ children }: { children?: ComponentChildren }) {
  // Read before the first frame (or already, when the page started it): the first screen waits for it.
  const [read] = useState(takeVaultListRead);
  const [vaults, setVaults] = useState<Vault[]>(() => read.list() ?? []);
  const [vault, setVault] = useState<Vault | null>(() => startingVault(read.list() ?? [], read.kept));
  const [isLocked, setIsLocked] = useState(true);
  const [isLoading, setIsLoading] = useState(() => read.list() === null);
  const vaultRef = useLatest<Vault | null>(vault);
  const vaultsRef = useLatest<Vault[]>(vaults);
  const isLockedRef = useLatest(isLocked);

  // Waits whenever the render drew the loading state, also for a list that came after that render.
  useLayoutEffect(() => {
    if (!isLoading) return;
    let live = true;
    void read.done.then((list) => {
      if (!live) return;
      setVaults(list);
      if (list.length > 0 && vaultRef.current === null) setVault(startingVault(list, read.kept));
      setIsLoading(false);
    });
    return () => {
      live = false;
    };
  }, [read, vaultRef, isLoading]);

  const unlockWithPassword = useCallback(
    async (password: string) => {
      const chosen = vaultRef.current;
      if (!chosen) throw new Error('No vault exists');
      const epoch = getLockEpoch();
      unlocksRunning += 1;
      // The sections' ciphertext is read while the key is derived; a failed unlock drops what was read.
      const readingAhead = import('../../db/repositories/readAhead')
        .then((ahead) => ahead.readVaultSectionsAhead(chosen.id))
        .catch(() => undefined);
      try {
        const dek = await openVaultKey(chosen, password);
        // A lock, a vault switch or an import shown while the key was being
        // derived wins: the key it produced is dropped.
        if (getLockEpoch() !== epoch || vaultRef.current?.id !== chosen.id) {
          dek.fill(0);
          throw new VaultLockedError();
        }
        setDEK(dek);
        setIsLocked(false);
      } catch (e) {
        void readingAhead.then(dropReadsAhead);
        throw e;
      } finally {
        unlocksRunning -= 1;
      }
    },
    [vaultRef],
  );

  const lock = useCallback((_reason: string) => {
    wipeDEK();
    setIsLocked(true);
  }, []);

  const switchVault = useCallback(
    (vaultId: string) => {
      const found = vaultsRef.current.find((v) => v.id === vaultId);
      if (!found) return;
      wipeDEK();
      setIsLocked(true);
      setVault(found);
    },
    [vaultsRef],
  );

  const showImportedVault = useCallback<ShowImported>(
    async (vaultId) => {
      const list = await VaultRepository.getAllVaults();
      setVaults(list);
      vaultsRef.current = list;
      const found = list.find((v) => v.id === vaultId);
      if (!found) return false;
      // The same rule as the page's fresh page on a lock, applied to the change made here.
      const before = { vaultId: vaultRef.current?.id ?? null, isLocked: isLockedRef.current };
      const now = { vaultId: found.id, isLocked: true };
      wipeDEK();
      setVault(found);
      setIsLocked(true);
      return needsFreshPage(before, now) && vaultKeptAcross(before, now) === found.id;
    },
    [vaultsRef, vaultRef, isLockedRef],
  );

  const value = useMemo<VaultContextValue>(
    () => ({ vaults, vault, isLocked, isLoading, unlockWithPassword, lock, switchVault, showImportedVault }),
    [vaults, vault, isLocked, isLoading, unlockWithPassword, lock, switchVault, showImportedVault],
  );
  return <VaultContext.Provider value={value}>{children}</VaultContext.Provider>;
}

export function useVault(): VaultContextValue {
  const value = useContext(VaultContext);
  if (!value) throw new Error('useVault must be used within a VaultProvider');
  return value;
}
