// What a session keeps of the unlocked vault: a copy of the data key, the lock
// epoch it was taken in, and the auto-lock hold. A lock, or a session that
// ended, stops every step that would still touch the vault.

import { VaultLockedError } from '../crypto/errors';
import type { DirectSyncVault } from './sessionTypes';

export class VaultHold {
  private epoch = -1;
  private dataKey: Uint8Array | null = null;
  private release: (() => void) | null = null;

  constructor(
    private readonly vault: DirectSyncVault,
    private readonly over: () => boolean,
  ) {}

  /** Takes the key and the hold; false when the vault is locked. */
  take(hold: () => () => void): boolean {
    if (!this.vault.isUnlocked()) return false;
    try {
      this.epoch = this.vault.lockEpoch();
      this.dataKey = this.vault.copyDataKey();
      this.release = hold();
      return true;
    } catch {
      return false;
    }
  }

  /** The data key copy while the session holds it. */
  get key(): Uint8Array | null {
    return this.dataKey;
  }

  /** Throws when the session is over or the vault was locked since the key was taken. */
  check(): void {
    if (this.over() || !this.vault.isUnlocked() || this.vault.lockEpoch() !== this.epoch) {
      throw new VaultLockedError();
    }
  }

  /** Wipes the key and releases the auto-lock hold. */
  letGo(): void {
    this.dataKey?.fill(0);
    this.dataKey = null;
    const r = this.release;
    this.release = null;
    r?.();
  }
}
