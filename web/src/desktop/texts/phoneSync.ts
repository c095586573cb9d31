import type { PhoneSyncCopy } from './types';
import { isGiven } from './words';

export const PHONE_SYNC: PhoneSyncCopy = {
  title: 'Sync with your phone',
  open: 'Sync with your phone…',
  openHint: 'Brings what changed on your phone to this computer over your Wi-Fi',
  intro:
    "Your phone sends this computer what's changed, over your Wi-Fi. Nothing goes back to the phone, and nothing goes through the internet.",
  how: 'On your phone, open this vault, then Settings › Sync › Sync with a device nearby, and tap Scan the code.',
  showCode: 'Show the code',
  making: 'Getting the code ready…',
  scanThis: 'Scan this with your phone',
  codeLabel: 'Sync code for your phone to scan',
  connecting: 'Connecting…',
  syncing: (phoneName) => (isGiven(phoneName) ? `Getting changes from ${phoneName}…` : 'Getting changes…'),
  files: (n) => (n === 1 ? '1 file received' : `${n} files received`),
  keepOpen: 'Keep Corvinhall open and unlocked on your phone and on this computer until it finishes.',
  doneNothing: (phoneName) => `Already up to date with ${phoneName}.`,
  doneChanges: (n, phoneName) => (n === 1 ? `1 change from ${phoneName}.` : `${n} changes from ${phoneName}.`),
  doneWaiting: (n) =>
    n === 1
      ? "One item didn't come across this time. Sync again to bring it."
      : `${n} items didn't come across this time. Sync again to bring them.`,
  passwordChanged: 'Your master password was changed on your phone. Type the new one in the Sync bar to finish.',
  done: 'Done',
  again: 'Sync again',
  cancel: 'Cancel',
  close: 'Close',
  failures: {
    'no-wifi': "This computer isn't connected to a network. Connect it to the same Wi-Fi as your phone, then try again.",
    expired: 'This code has expired. Show a new one.',
    handshake: "Your phone couldn't connect safely. Show a new code and try again.",
    version: 'Your phone and this computer have different versions of Corvinhall. Update both, then try again.',
    'other-vault': "Your phone doesn't have this vault open. Open the same vault on your phone, then try again.",
    'same-device':
      "Your phone and this computer can't sync with each other. Restore this vault here from a new phone backup, then try again.",
    'needs-update': 'Your phone has a newer Corvinhall. Update the app here (Help › Check for updates…), then try again.',
    'peer-needs-update': 'Your phone needs a newer Corvinhall. Update the app on your phone, then try again.',
    locked: "Corvinhall locked, so sync stopped. Unlock and sync again to bring anything that didn't come across.",
    closed: "The connection dropped. Sync again to bring anything that didn't come across.",
    cancelled: 'Sync stopped.',
    failed: "Sync didn't finish. Sync again to bring anything that didn't come across.",
  },
};
