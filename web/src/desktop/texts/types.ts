/** Why the vault was locked, as kept across the reload; the user's own lock has no cause. */
export type LockCause = 'sleep' | 'screen-off' | 'screen-lock' | 'user-switch' | 'idle';

export type ReceiveFailureReason =
  'no-network' | 'expired' | 'handshake' | 'version' | 'cancelled' | 'closed' | 'resumable' | 'failed';

export type PhoneSyncFailureCode =
  | 'no-wifi'
  | 'expired'
  | 'handshake'
  | 'version'
  | 'other-vault'
  | 'same-device'
  | 'needs-update'
  | 'peer-needs-update'
  | 'locked'
  | 'closed'
  | 'cancelled'
  | 'failed';

export type SyncProblemCode =
  'folder_missing' | 'no_access' | 'waiting_files' | 'folder_changed' | 'needs_update' | 'tampered' | 'failed';

export type UpdateProblemClass = 'offline' | 'refused' | 'failed';

export interface SetupCopy {
  readonly title: string;
  readonly trust: string;
  readonly howItWorks: string;
  readonly restoreButton: string;
  readonly pickHint: string;
  readonly receiveButton: string;
  readonly receiveHint: string;
  readonly passphraseLabel: string;
  readonly passphraseHint: string;
  readonly restoring: string;
  readonly chooseAnother: string;
  readonly wrongPassphrase: string;
  readonly notABackup: string;
  readonly needsUpdate: string;
  readonly failed: string;
}

export interface UnlockCopy {
  readonly title: string;
  readonly passwordLabel: string;
  readonly button: string;
  readonly wrong: (triesLeft: number) => string;
  readonly lockedOut: (seconds: number) => string;
  readonly failed: string;
  readonly forgot: string;
  readonly lockedBecause: Readonly<Record<LockCause, string>>;
}

export interface ViewerCopy {
  readonly close: string;
  readonly loading: string;
  readonly failed: string;
  readonly page: (page: number, pages: number) => string;
  readonly zoomIn: string;
  readonly zoomOut: string;
  readonly linuxMedia: string;
}

export interface SettingsSheetCopy {
  readonly appearance: string;
  readonly matchSystem: string;
  readonly light: string;
  readonly dark: string;
  readonly autoLock: string;
  readonly alsoLocks: string;
  readonly captureLimit: string;
  readonly aboutCopy: string;
  readonly restoredOn: (name: string, date: string) => string;
  readonly version: (version: string) => string;
  readonly done: string;
}

export interface ImportSheetCopy {
  readonly title: string;
  readonly intro: string;
  readonly choose: string;
  readonly dropHint: string;
  readonly open: string;
  readonly opening: string;
  readonly backupHas: (n: number) => string;
  readonly madeOn: (date: string) => string;
  readonly copyMadeOn: (date: string) => string;
  readonly fewer: (n: number) => string;
  readonly counts: (n: number, m: number) => string;
  readonly countsNew: (n: number, vaultName: string) => string;
  readonly pickTarget: string;
  readonly replaceVault: (vaultName: string) => string;
  readonly addNew: string;
  readonly shrink: (n: number, m: number) => string;
  readonly shrinkType: string;
  readonly importButton: string;
  readonly importing: (done: number, total: number) => string;
  readonly upToDate: string;
  readonly older: (date: string) => string;
  readonly clash: string;
  readonly failed: string;
  readonly changed: string;
  readonly done: string;
  readonly skipped: (n: number) => string;
  readonly deleteOffer: (folder: string) => string;
  readonly deleteFile: string;
  readonly keepFile: string;
  readonly deleted: string;
  readonly deleteFailed: string;
  readonly unlockToSee: string;
  readonly unlockFirst: string;
  readonly close: string;
  readonly cancel: string;
}

export interface ReceiveSheetCopy {
  readonly title: string;
  readonly intro: string;
  readonly firewall: string;
  readonly showCode: string;
  readonly making: string;
  readonly scanThis: string;
  readonly codeLabel: string;
  readonly expiresIn: (timeLeft: string) => string;
  readonly cantReach: string;
  /** The six-digit match number, as digits or as a number (leading zeros restored). */
  readonly matchQuestion: (number: string | number) => string;
  readonly matchHint: string;
  readonly theyMatch: string;
  readonly theyDontMatch: string;
  readonly waitingForPhone: string;
  readonly preparing: string;
  readonly receiving: (percent: number) => string;
  readonly resuming: (percent: number) => string;
  readonly restarted: string;
  readonly keepOpen: string;
  readonly checking: string;
  readonly fromPhone: string;
  readonly done: string;
  readonly newCode: string;
  readonly cancel: string;
  readonly close: string;
  readonly unlockFirst: string;
  readonly failure: Readonly<Record<ReceiveFailureReason, string>>;
}

export interface PhoneSyncCopy {
  readonly title: string;
  readonly open: string;
  readonly openHint: string;
  readonly intro: string;
  readonly how: string;
  readonly showCode: string;
  readonly making: string;
  readonly scanThis: string;
  readonly codeLabel: string;
  readonly connecting: string;
  readonly syncing: (phoneName?: string | null) => string;
  readonly files: (n: number) => string;
  readonly keepOpen: string;
  readonly doneNothing: (phoneName: string) => string;
  readonly doneChanges: (n: number, phoneName: string) => string;
  readonly doneWaiting: (n: number) => string;
  readonly passwordChanged: string;
  readonly done: string;
  readonly again: string;
  readonly cancel: string;
  readonly close: string;
  readonly failures: Readonly<Record<PhoneSyncFailureCode, string>>;
}

export interface SyncCopy {
  readonly readOnly: string;
  readonly button: string;
  readonly syncing: string;
  readonly setUp: string;
  readonly setUpHint: string;
  readonly notYet: string;
  readonly updated: (when: string, n: number) => string;
  /** Begins with a space: it is appended to `updated`. */
  readonly stillComing: (n: number) => string;
  readonly notHere: string;
  readonly chooseAgain: string;
  readonly passwordChanged: string;
  readonly newPasswordLabel: string;
  readonly usePassword: string;
  readonly wrongPassword: string;
  readonly openFromFolder: string;
  readonly openFromFolderHint: string;
  readonly masterPasswordLabel: string;
  readonly chooseFolder: string;
  readonly emptyFolder: string;
  readonly justNow: string;
  readonly minutesAgo: (n: number) => string;
  readonly hoursAgo: (n: number) => string;
  readonly daysAgo: (n: number) => string;
  readonly problems: Readonly<Record<SyncProblemCode, string>>;
}

export interface UpdatesCopy extends Readonly<Record<UpdateProblemClass, string>> {
  readonly ask: string;
  readonly yes: string;
  readonly no: string;
  readonly available: (version: string) => string;
  readonly install: string;
  readonly later: string;
  readonly installing: string;
  readonly upToDate: string;
  readonly offline: string;
  readonly refused: string;
  readonly failed: string;
  readonly ok: string;
  readonly setting: string;
  readonly settingOn: string;
  readonly settingOff: string;
  readonly settingHint: string;
}

export interface DesktopCopy {
  readonly keyring: string;
  readonly readOnly: string;
  readonly emptyVault: string;
  readonly noMatches: (query: string) => string;
  readonly searchPlaceholder: string;
  readonly itemError: string;
  readonly copied: string;
  readonly copyFailed: string;
  /** Under a value too long to show whole. */
  readonly longValue: string;
  readonly printWarning: string;
  readonly printConfirm: string;
  readonly printFooter: (date: string) => string;
  readonly cancel: string;
  readonly openSite: string;
  readonly savedSite: (site: string) => string;
  readonly checkSite: (site: string) => string;
  readonly stale: (days: number) => string;
  readonly lockNow: string;
  readonly settings: string;
  readonly shortcuts: string;
  readonly setup: SetupCopy;
  readonly unlock: UnlockCopy;
  readonly viewer: ViewerCopy;
  readonly settingsSheet: SettingsSheetCopy;
  readonly importSheet: ImportSheetCopy;
  readonly receiveSheet: ReceiveSheetCopy;
  readonly phoneSync: PhoneSyncCopy;
  readonly sync: SyncCopy;
  readonly updates: UpdatesCopy;
}
