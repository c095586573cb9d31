// What a session has done so far, for its progress and its outcome: files
// stored, records applied, conflict copies, items left waiting, and a changed
// master password the phone's push showed.

import type { MergeResult, SyncOutcome } from './sessionTypes';

export class SyncTally {
  files = 0;
  private applied = 0;
  private conflictCopies = 0;
  private waiting = 0;
  private passwordChanged: unknown = undefined;

  fileStored(): void {
    this.files += 1;
  }

  /** Counts one applied push; `skipped` records were unreadable and wait for a later sync. */
  merged(result: MergeResult, skipped: number, changed: unknown): void {
    this.applied += result.applied - result.sameContent;
    this.conflictCopies += result.conflictCopies;
    // What waits is what the latest push left, not a sum over pushes.
    this.waiting = result.waiting + skipped;
    if (changed !== null && changed !== undefined) this.passwordChanged = changed;
  }

  outcome(peerName: string): SyncOutcome {
    const outcome: SyncOutcome = {
      peerName,
      applied: this.applied,
      conflictCopies: this.conflictCopies,
      waiting: this.waiting,
    };
    if (this.passwordChanged !== undefined) outcome.passwordChanged = this.passwordChanged;
    return outcome;
  }
}
