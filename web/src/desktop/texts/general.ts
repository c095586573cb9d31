import type { DesktopCopy } from './types';

type SingleEntries = Omit<
  DesktopCopy,
  'setup' | 'unlock' | 'viewer' | 'settingsSheet' | 'importSheet' | 'receiveSheet' | 'phoneSync' | 'sync' | 'updates'
>;

export const SINGLE_ENTRIES: SingleEntries = {
  keyring: "Corvinhall needs your desktop's keyring (GNOME Keyring or KWallet). Install one, then try again.",
  readOnly: 'To add or change something, use your phone. The desktop copy is for viewing, copying and printing.',
  emptyVault: 'Nothing here yet. To add or change something, use your phone.',
  noMatches: (query) => `No matches for ${query}.`,
  searchPlaceholder: 'Search this vault',
  itemError: "This item couldn't be opened. Everything else is fine. Import the backup again to retry.",
  copied: 'Copied. Clears in 30s.',
  copyFailed: "Couldn't copy. Select the text and copy it yourself.",
  longValue: 'Only the start of this long value is shown. Copy copies all of it.',
  printWarning: 'Printing makes a paper copy anyone can read. Print anyway?',
  printConfirm: 'Print anyway',
  printFooter: (date) =>
    `Printed from Corvinhall on ${date}. Keep this paper somewhere safe, and shred it when you no longer need it.`,
  cancel: 'Cancel',
  openSite: 'Open saved website',
  savedSite: (site) => `Saved site: ${site}`,
  checkSite: (site) => `Before pasting, check you're on ${site}. Use Open saved website to be sure.`,
  stale: (days) => `This copy is from ${days} days ago. To see recent changes, import a new backup from your phone.`,
  lockNow: 'Lock',
  settings: 'Settings',
  shortcuts: 'Keyboard shortcuts',
};
