import type { SettingsSheetCopy, SetupCopy, UnlockCopy, ViewerCopy } from './types';
import { plural } from './words';

export const SETUP: SetupCopy = {
  title: 'Corvinhall on this computer',
  trust: "Only install Corvinhall on a computer you trust and don't share. Keep the computer updated.",
  howItWorks:
    'This computer keeps a read-only copy of a vault from your phone. You can look things up, copy and print here. To add or change something, use your phone.',
  restoreButton: 'Restore from your phone backup',
  pickHint:
    'Make a backup on your phone (Settings › Backup & Restore), then choose the .corvinhall file here or drop it on this window.',
  receiveButton: 'Receive from your phone',
  receiveHint: 'No file needed: your phone sends the vault over your Wi-Fi after you scan a code.',
  passphraseLabel: 'Backup passphrase',
  passphraseHint: "The passphrase you chose when you made the backup on your phone. It isn't your master password.",
  restoring: 'Restoring your vault…',
  chooseAnother: 'Choose another file',
  wrongPassphrase: "That passphrase didn't open this backup. It's the backup passphrase, not your master password.",
  notABackup: "This file is damaged or isn't a Corvinhall backup.",
  needsUpdate: 'This backup needs a newer Corvinhall. Update the desktop app first.',
  failed: "The vault couldn't be restored. Nothing on this computer changed. Try again.",
};

export const UNLOCK: UnlockCopy = {
  title: 'Unlock',
  passwordLabel: 'Master password',
  button: 'Unlock',
  wrong: (n) =>
    n > 0 ? `That password isn't right. ${n} ${plural(n, 'try', 'tries')} before a short wait.` : "That password isn't right.",
  lockedOut: (seconds) => `Too many tries. Try again in ${seconds} seconds.`,
  failed: "Corvinhall couldn't open this vault. Quit Corvinhall, open it again and try once more.",
  forgot: "Forgot it? The master password is the one for this vault on your phone. Corvinhall can't recover it.",
  lockedBecause: {
    sleep: 'Corvinhall locked because your computer went to sleep.',
    'screen-off': 'Corvinhall locked because your screen turned off.',
    'screen-lock': 'Corvinhall locked because your computer locked.',
    'user-switch': 'Corvinhall locked because someone switched user on this computer.',
    idle: "Corvinhall locked because it wasn't used for a while.",
  },
};

export const VIEWER: ViewerCopy = {
  close: 'Close',
  loading: 'Opening…',
  failed: "This file couldn't be opened. Everything else is fine. Import the backup again to retry.",
  page: (page, pages) => `Page ${page} of ${pages}`,
  zoomIn: 'Zoom in',
  zoomOut: 'Zoom out',
  linuxMedia:
    "If this doesn't play, your computer is missing a video or audio codec. On Ubuntu, install the gstreamer1.0-libav package.",
};

export const SETTINGS_SHEET: SettingsSheetCopy = {
  appearance: 'Appearance',
  matchSystem: 'Match system',
  light: 'Light',
  dark: 'Dark',
  autoLock: 'Lock after no use',
  alsoLocks: 'Corvinhall also locks when your computer sleeps, locks or switches user.',
  captureLimit:
    "On Linux, Corvinhall can't block screenshots or screen recording. On Mac, some screen-recording apps can still capture the window.",
  aboutCopy: 'About this copy',
  restoredOn: (name, date) => `${name} · restored ${date}`,
  version: (version) => `Corvinhall for desktop ${version}`,
  done: 'Done',
};
