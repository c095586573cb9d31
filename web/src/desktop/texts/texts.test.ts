import { describe, expect, expectTypeOf, test } from 'vitest';
import type { FailureReason } from '../../directSync/protocol';
import type { FailureKey } from '../receive/receiveSheetState';
import { DESKTOP_COPY as C, type PhoneSyncFailureCode, type ReceiveFailureReason } from '.';

// [entry, arguments, text]
const cases: [string, (...args: never[]) => string, unknown[], string][] = [
  ['unlock.wrong 1', C.unlock.wrong, [1], "That password isn't right. 1 try before a short wait."],
  ['unlock.wrong 2', C.unlock.wrong, [2], "That password isn't right. 2 tries before a short wait."],
  ['unlock.wrong 0', C.unlock.wrong, [0], "That password isn't right."],
  ['unlock.wrong negative', C.unlock.wrong, [-3], "That password isn't right."],
  ['unlock.lockedOut', C.unlock.lockedOut, [30], 'Too many tries. Try again in 30 seconds.'],
  ['noMatches', C.noMatches, ['bank'], 'No matches for bank.'],
  ['stale', C.stale, [12], 'This copy is from 12 days ago. To see recent changes, import a new backup from your phone.'],
  ['savedSite', C.savedSite, ['example.com'], 'Saved site: example.com'],
  ['checkSite', C.checkSite, ['example.com'], "Before pasting, check you're on example.com. Use Open saved website to be sure."],
  [
    'printFooter',
    C.printFooter,
    ['3 Mar 2026'],
    'Printed from Corvinhall on 3 Mar 2026. Keep this paper somewhere safe, and shred it when you no longer need it.',
  ],
  ['viewer.page', C.viewer.page, [2, 10], 'Page 2 of 10'],
  ['settingsSheet.restoredOn', C.settingsSheet.restoredOn, ['Family', '3 Mar 2026'], 'Family · restored 3 Mar 2026'],
  ['settingsSheet.version', C.settingsSheet.version, ['1.0.0'], 'Corvinhall for desktop 1.0.0'],
  ['importSheet.backupHas 0', C.importSheet.backupHas, [0], 'This backup has 0 items.'],
  ['importSheet.backupHas 1', C.importSheet.backupHas, [1], 'This backup has 1 item.'],
  ['importSheet.backupHas 1234', C.importSheet.backupHas, [1234], 'This backup has 1234 items.'],
  ['importSheet.madeOn', C.importSheet.madeOn, ['3 Mar 2026'], 'Made on your phone on 3 Mar 2026.'],
  ['importSheet.copyMadeOn', C.importSheet.copyMadeOn, ['1 Feb'], 'Your desktop copy came from a backup made on 1 Feb.'],
  [
    'importSheet.fewer 1',
    C.importSheet.fewer,
    [1],
    "That's 1 fewer item than your desktop copy. Anything you deleted on your phone goes from this computer too.",
  ],
  ['importSheet.counts', C.importSheet.counts, [1, 5], 'This backup has 1 item. Your desktop copy has 5.'],
  [
    'importSheet.countsNew',
    C.importSheet.countsNew,
    [0, 'Work'],
    'This backup has 0 items. It will be added as a new vault, Work.',
  ],
  ['importSheet.replaceVault', C.importSheet.replaceVault, ['Work'], 'Replace Work'],
  ['importSheet.shrink', C.importSheet.shrink, [3, 40], 'This backup has a lot fewer items (3 instead of 40). Import anyway?'],
  ['importSheet.importing', C.importSheet.importing, [7, 20], 'Importing… 7 of 20'],
  [
    'importSheet.older',
    C.importSheet.older,
    ['3 Mar 2026'],
    'This backup is older than your desktop copy, which came from a backup made on 3 Mar 2026. Make a new backup on your phone and import that.',
  ],
  ['importSheet.skipped 1', C.importSheet.skipped, [1], "1 item couldn't be opened and was skipped."],
  ['importSheet.skipped 2', C.importSheet.skipped, [2], "2 items couldn't be opened and were skipped."],
  ['importSheet.deleteOffer folder', C.importSheet.deleteOffer, ['Downloads'], 'Delete the backup file from Downloads now?'],
  ['importSheet.deleteOffer empty', C.importSheet.deleteOffer, [''], 'Delete the backup file now?'],
  ['receiveSheet.expiresIn', C.receiveSheet.expiresIn, ['4:59'], 'This code works for 4:59'],
  [
    'receiveSheet.matchQuestion text',
    C.receiveSheet.matchQuestion,
    ['123456'],
    'Do your phone and this computer both show 123 456?',
  ],
  [
    'receiveSheet.matchQuestion zeros',
    C.receiveSheet.matchQuestion,
    ['004200'],
    'Do your phone and this computer both show 004 200?',
  ],
  [
    'receiveSheet.matchQuestion number',
    C.receiveSheet.matchQuestion,
    [4200],
    'Do your phone and this computer both show 004 200?',
  ],
  ['receiveSheet.receiving', C.receiveSheet.receiving, [42], 'Receiving your vault… 42%'],
  ['receiveSheet.resuming', C.receiveSheet.resuming, [0], 'Picking up where it stopped… 0%'],
  ['phoneSync.syncing named', C.phoneSync.syncing, ['Ana’s phone'], 'Getting changes from Ana’s phone…'],
  ['phoneSync.syncing no name', C.phoneSync.syncing, [], 'Getting changes…'],
  ['phoneSync.syncing null', C.phoneSync.syncing, [null], 'Getting changes…'],
  ['phoneSync.syncing empty', C.phoneSync.syncing, [''], 'Getting changes…'],
  ['phoneSync.files 1', C.phoneSync.files, [1], '1 file received'],
  ['phoneSync.files 0', C.phoneSync.files, [0], '0 files received'],
  ['phoneSync.doneNothing', C.phoneSync.doneNothing, ['Pixel'], 'Already up to date with Pixel.'],
  ['phoneSync.doneChanges 1', C.phoneSync.doneChanges, [1, 'Pixel'], '1 change from Pixel.'],
  ['phoneSync.doneChanges 9', C.phoneSync.doneChanges, [9, 'Pixel'], '9 changes from Pixel.'],
  ['phoneSync.doneWaiting 1', C.phoneSync.doneWaiting, [1], "One item didn't come across this time. Sync again to bring it."],
  ['phoneSync.doneWaiting 3', C.phoneSync.doneWaiting, [3], "3 items didn't come across this time. Sync again to bring them."],
  ['sync.updated 0', C.sync.updated, ['just now', 0], 'Updated just now, nothing changed.'],
  ['sync.updated 1', C.sync.updated, ['5 minutes ago', 1], 'Updated 5 minutes ago, 1 item changed.'],
  ['sync.updated 4', C.sync.updated, ['yesterday', 4], 'Updated yesterday, 4 items changed.'],
  ['sync.stillComing 1', C.sync.stillComing, [1], ' 1 item is still downloading and will come with the next Sync.'],
  ['sync.stillComing 2', C.sync.stillComing, [2], ' 2 items are still downloading and will come with the next Sync.'],
  ['sync.minutesAgo 1', C.sync.minutesAgo, [1], '1 minute ago'],
  ['sync.minutesAgo 59', C.sync.minutesAgo, [59], '59 minutes ago'],
  ['sync.hoursAgo 1', C.sync.hoursAgo, [1], '1 hour ago'],
  ['sync.hoursAgo 23', C.sync.hoursAgo, [23], '23 hours ago'],
  ['sync.daysAgo 1', C.sync.daysAgo, [1], 'yesterday'],
  ['sync.daysAgo 6', C.sync.daysAgo, [6], '6 days ago'],
  ['updates.available', C.updates.available, ['1.2.0'], 'Update available: Corvinhall 1.2.0. Install and restart?'],
];

describe('text functions', () => {
  test.each(cases)('%s', (_name, entry, args, text) => {
    expect((entry as (...a: unknown[]) => string)(...args)).toBe(text);
  });
});

describe('the table', () => {
  test('is frozen all the way down', () => {
    const write = (target: object, key: string) => () => {
      (target as Record<string, unknown>)[key] = 'changed';
    };
    expect(write(C, 'cancel')).toThrow(TypeError);
    expect(write(C.unlock, 'title')).toThrow(TypeError);
    expect(write(C.unlock.lockedBecause, 'idle')).toThrow(TypeError);
    expect(write(C.sync.problems, 'failed')).toThrow(TypeError);
    expect(C.unlock.title).toBe('Unlock');
  });

  test('the update texts name the update host and the web site from the configuration', () => {
    expect(C.updates.ask).toBe(
      'Check for updates automatically? This contacts updates.corvinhall.app, which sees your internet address and app version. Nothing from your vault is sent.',
    );
    expect(C.updates.refused).toBe(
      "This update couldn't be verified, so it wasn't installed. Download Corvinhall from corvinhall.app.",
    );
    expect(C.updates.failed).toBe("The update didn't install. Download Corvinhall from corvinhall.app.");
  });
});

// Checked by the type checker: a failure that one side adds without the other fails the build.
test('the phone sync and the receive sheet end with exactly the failures that have texts', () => {
  expectTypeOf<FailureReason>().toEqualTypeOf<PhoneSyncFailureCode>();
  expectTypeOf<FailureKey>().toEqualTypeOf<ReceiveFailureReason>();
});
