// The reason an error ends a session with. Errors the session expects map to
// their reason; anything else is unexpected: logged by its message, "failed".

import { messageOf } from '../crypto/errors';
import { DirectSyncError, type FailureReason } from './protocol';
import { isTransferError } from './transferError';

function isVaultLocked(e: unknown): boolean {
  return e instanceof Error && e.name === 'VaultLockedError';
}

export function reasonOf(e: unknown): FailureReason {
  if (isVaultLocked(e)) return 'locked';
  if (e instanceof DirectSyncError) return e.reason;
  if (isTransferError(e)) return e.code === 'closed' ? 'closed' : 'failed';
  console.warn('Direct sync failed:', e === undefined || e === null ? 'Unknown error' : messageOf(e));
  return 'failed';
}
