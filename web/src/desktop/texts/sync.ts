import type { SyncCopy } from './types';
import { items, plural } from './words';

export const SYNC: SyncCopy = {
  readOnly: 'This is a read-only copy. Change things on your phone, then press Sync.',
  button: 'Sync',
  syncing: 'Syncing…',
  setUp: 'Sync from a folder…',
  setUpHint: 'If your phone syncs this vault through a folder, choose the same folder to keep this copy up to date.',
  notYet: 'Not synced yet.',
  updated: (when, n) => (n === 0 ? `Updated ${when}, nothing changed.` : `Updated ${when}, ${n} ${items(n)} changed.`),
  stillComing: (n) => ` ${n} ${plural(n, 'item is', 'items are')} still downloading and will come with the next Sync.`,
  notHere: "This folder doesn't have this vault. On your phone, turn on Sync for it with this folder, then try again.",
  chooseAgain: 'Choose the folder again',
  passwordChanged: 'Your master password was changed on your phone. Type the new one to keep syncing.',
  newPasswordLabel: 'New master password',
  usePassword: 'Use new password',
  wrongPassword: "That password didn't open this vault.",
  openFromFolder: 'Open from your sync folder',
  openFromFolderHint:
    'If your phone syncs through iCloud Drive, Google Drive, Dropbox or another folder, open the vault from that folder.',
  masterPasswordLabel: 'Master password',
  chooseFolder: 'Choose the folder',
  emptyFolder: "There's no Corvinhall vault in that folder. Choose the folder your phone syncs to.",
  justNow: 'just now',
  minutesAgo: (n) => (n === 1 ? '1 minute ago' : `${n} minutes ago`),
  hoursAgo: (n) => (n === 1 ? '1 hour ago' : `${n} hours ago`),
  daysAgo: (n) => (n === 1 ? 'yesterday' : `${n} days ago`),
  problems: {
    folder_missing: 'Folder not found. If you moved or renamed it, choose it again.',
    no_access: "Corvinhall can't open this folder any more. Choose it again.",
    waiting_files: "Waiting for files. Your cloud app is still bringing this vault's files to this computer.",
    folder_changed:
      "This vault's files aren't in the folder any more. Check that your cloud app is installed and signed in. Nothing here was deleted.",
    needs_update: 'The sync folder needs a newer Corvinhall. Update the desktop app first.',
    tampered: "The files in the folder weren't made by your phone, so nothing here was changed.",
    failed: "Sync didn't finish. Nothing here changed. Try again.",
  },
};
