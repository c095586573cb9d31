// The first read of the copies on this computer. The page starts it before it draws anything, so that
// its first screen is the right one (setup or unlock) rather than a spinner followed by it.

import { messageOf } from '../../crypto/errors';
import { desktopVaultExists } from '../../db/database';
import { VaultRepository, type Vault } from '../../db/repositories/vaults';
import { takeKeptVault } from './keptVault';

export interface VaultListRead {
  /** Settles with the list; a read that failed gives an empty list (and says why on the console). */
  readonly done: Promise<Vault[]>;
  /** The list once it is there, else null. */
  readonly list: () => Vault[] | null;
  /** The vault kept current across the reload that started this page, if any. */
  readonly kept: string | null;
}

/** The vault a page starts with: the one kept across its reload if it is in the list, else the newest. */
export function startingVault(list: readonly Vault[], kept: string | null): Vault | null {
  return list.find((v) => v.id === kept) ?? list[0] ?? null;
}

function readVaultList(): VaultListRead {
  let list: Vault[] | null = null;
  const kept = takeKeptVault();
  const done = (async () => {
    try {
      return (await desktopVaultExists()) ? await VaultRepository.getAllVaults() : [];
    } catch (e) {
      console.warn('VaultProvider: failed to load vaults on mount', messageOf(e));
      return [];
    }
  })().then((read) => (list = read));
  return { done, list: () => list, kept };
}

let early: VaultListRead | null = null;

/** Starts the read before the page is drawn; the session that mounts first takes it. */
export function startVaultListRead(): Promise<Vault[]> {
  early = readVaultList();
  return early.done;
}

/** The read started with the page, once; any later session reads afresh. */
export function takeVaultListRead(): VaultListRead {
  const started = early ?? readVaultList();
  early = null;
  return started;
}
