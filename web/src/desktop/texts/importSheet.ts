import type { ImportSheetCopy } from './types';
import { isGiven, items } from './words';

export const IMPORT_SHEET: ImportSheetCopy = {
  title: 'Import from your phone backup',
  intro: "A newer backup replaces this computer's copy of that vault. Nothing is merged, so nothing is doubled up.",
  choose: 'Choose the backup file',
  dropHint: 'Or drop the .corvinhall file on this window.',
  open: 'Open backup',
  opening: 'Opening the backup…',
  backupHas: (n) => `This backup has ${n} ${items(n)}.`,
  madeOn: (date) => `Made on your phone on ${date}.`,
  copyMadeOn: (date) => `Your desktop copy came from a backup made on ${date}.`,
  fewer: (n) =>
    `That's ${n} fewer ${items(n)} than your desktop copy. Anything you deleted on your phone goes from this computer too.`,
  counts: (n, m) => `This backup has ${n} ${items(n)}. Your desktop copy has ${m}.`,
  countsNew: (n, vaultName) => `This backup has ${n} ${items(n)}. It will be added as a new vault, ${vaultName}.`,
  pickTarget: 'This backup was made before backups recorded which vault they came from, so choose where it goes.',
  replaceVault: (vaultName) => `Replace ${vaultName}`,
  addNew: 'Add as a new vault',
  shrink: (n, m) => `This backup has a lot fewer items (${n} instead of ${m}). Import anyway?`,
  shrinkType: 'Type IMPORT to continue',
  importButton: 'Import',
  importing: (done, total) => `Importing… ${done} of ${total}`,
  upToDate: 'Already up to date. Nothing changed.',
  older: (date) =>
    `This backup is older than your desktop copy, which came from a backup made on ${date}. Make a new backup on your phone and import that.`,
  clash:
    "This backup holds items that are already in another vault on this computer, so it wasn't imported. Your desktop copy didn't change.",
  failed: "The backup couldn't be imported. Your desktop copy didn't change.",
  changed: 'The backup file changed while Corvinhall was reading it. Choose it again.',
  done: 'Import done.',
  skipped: (n) => (n === 1 ? `${n} item couldn't be opened and was skipped.` : `${n} items couldn't be opened and were skipped.`),
  deleteOffer: (folder) => (isGiven(folder) ? `Delete the backup file from ${folder} now?` : 'Delete the backup file now?'),
  deleteFile: 'Delete the file',
  keepFile: 'Keep it',
  deleted: 'The backup file was deleted.',
  deleteFailed: "The file couldn't be deleted. It may have been moved or changed. You can delete it yourself.",
  unlockToSee: 'Unlock to see the new copy.',
  unlockFirst: 'Unlock Corvinhall first, then import.',
  close: 'Close',
  cancel: 'Cancel',
};
