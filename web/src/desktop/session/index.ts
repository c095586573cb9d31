export {
  AUTO_LOCK_OPTIONS,
  getAutoLockTimeout,
  holdDesktopAutoLock,
  setAutoLockTimeout,
  subscribeAutoLockChange,
} from './autoLock';
export { freshPageAfterLock } from './freshPageSequence';
export {
  getLockCause,
  LOCK_EVENT,
  onSystemLock,
  restoreLockCause,
  setLockCause,
  subscribeLockCause,
  type LockCause,
} from './lockCause';
export { getLockoutDuration, loadLockout, LOCKOUT_STORAGE_KEY, saveLockout, type LockoutRecord } from './lockout';
export { createVaultObjectUrl, revokeVaultObjectUrl, startVaultObjectUrlRegistry } from './objectUrls';
export { useDesktopAutoLock } from './useDesktopAutoLock';
export { useFreshPageOnLock } from './useFreshPageOnLock';
export { useVault, VaultProvider, type VaultContextValue } from './VaultProvider';
