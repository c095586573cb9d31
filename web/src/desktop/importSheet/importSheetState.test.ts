import { describe, expect, it } from 'vitest';
import type { ImportCheck, OpenedBackup } from '../../backup/importFlow';
import type { PickedFileInfo } from '../../bridge/fileLayer';
import {
  canCancel,
  canOpen,
  closesOnLock,
  importReducer,
  initialImportState,
  type ImportAction,
  type ImportSheetState,
  type Step,
} from './importSheetState';

const fileA: PickedFileInfo = { name: 'A.corvinhall', folder: 'Downloads', size: 100 };
const fileB: PickedFileInfo = { name: 'B.corvinhall', folder: 'Desktop', size: 200 };
const home = { id: 'v-home', name: 'Home' };
const work = { id: 'v-work', name: 'Work' };

const opened = (check: ImportCheck): OpenedBackup =>
  ({
    manifest: {},
    hash: 'h',
    backupItems: 7,
    createdAt: '2026-05-10T09:00:00.000Z',
    vaultName: 'Home',
    check,
  }) as unknown as OpenedBackup;
const ready = opened({ status: 'ready', target: null, choices: [home, work], desktopItems: null, desktopBackupCreatedAt: null });
const replacing = opened({
  status: 'ready',
  target: { kind: 'replace', vault: home },
  choices: [],
  desktopItems: 10,
  desktopBackupCreatedAt: '2026-05-01T00:00:00.000Z',
});

const run = (s: ImportSheetState, actions: ImportAction[]) => actions.reduce(importReducer, s);
const atPassphrase = run(initialImportState(null, false), [
  { type: 'picked', file: fileA },
  { type: 'passphrase', text: 'secret words' },
]);
const opening = run(atPassphrase, [{ type: 'openStarted' }]);
const reviewing = run(opening, [{ type: 'openSucceeded', opened: ready }]);
const importing = run(opening, [
  { type: 'openSucceeded', opened: replacing },
  { type: 'importStarted', total: 7 },
]);

describe('start', () => {
  it.each<[string, PickedFileInfo | null, boolean, Step['kind']]>([
    ['no file', null, false, 'choose'],
    ['a file', fileA, false, 'passphrase'],
    ['a received copy', null, true, 'opening'],
  ])('with %s the first step is as chosen', (_name, file, transfer, kind) => {
    expect(initialImportState(file, transfer).step.kind).toBe(kind);
  });
});

describe('opening', () => {
  it.each<[string, ImportAction, Partial<ImportSheetState>]>([
    [
      'a wrong passphrase goes back with the typed text kept',
      { type: 'openFailed', text: 'wrong', transfer: false },
      { step: { kind: 'passphrase' }, passphrase: 'secret words', error: 'wrong' },
    ],
    [
      'a failure with a received copy is the info step',
      { type: 'openFailed', text: 'damaged', transfer: true },
      { step: { kind: 'info', message: { kind: 'error', text: 'damaged' } } },
    ],
    [
      'the file the copy came from is up to date',
      { type: 'openSucceeded', opened: opened({ status: 'up-to-date', vault: home }) },
      { step: { kind: 'info', message: { kind: 'upToDate' } }, passphrase: '' },
    ],
    [
      'an older backup tells the copy time',
      {
        type: 'openSucceeded',
        opened: opened({ status: 'older', vault: home, desktopBackupCreatedAt: '2026-06-01T00:00:00.000Z' }),
      },
      { step: { kind: 'info', message: { kind: 'older', copyTime: '2026-06-01T00:00:00.000Z' } } },
    ],
    [
      'a ready backup is reviewed with the check target and the passphrase cleared',
      { type: 'openSucceeded', opened: replacing },
      { step: { kind: 'review' }, target: { kind: 'replace', vault: home }, passphrase: '', typed: '' },
    ],
  ])('%s', (_name, action, expected) => {
    expect(importReducer(opening, action)).toMatchObject(expected);
  });

  it('opens only with a non-empty passphrase at the passphrase step', () => {
    expect(canOpen(atPassphrase)).toBe(true);
    expect(canOpen(run(atPassphrase, [{ type: 'passphrase', text: '' }]))).toBe(false);
    expect(canOpen(opening)).toBe(false);
    // The field is not editable while opening.
    expect(run(opening, [{ type: 'passphrase', text: 'x' }]).passphrase).toBe('secret words');
  });
});

describe('review', () => {
  it('drops details that arrive after the choice changed again', () => {
    const first = run(reviewing, [{ type: 'chooseTarget', target: { kind: 'replace', vault: home } }]);
    const second = run(first, [{ type: 'chooseTarget', target: { kind: 'replace', vault: work } }]);
    const late = run(second, [
      { type: 'detailsLoaded', choice: first.choice, details: { desktopItems: 3, desktopBackupCreatedAt: null } },
    ]);
    expect(late.details).toBeNull();
    const current = run(second, [
      { type: 'detailsLoaded', choice: second.choice, details: { desktopItems: 4, desktopBackupCreatedAt: null } },
    ]);
    expect(current.details).toEqual({ desktopItems: 4, desktopBackupCreatedAt: null });
  });

  it('a new choice clears the typed word and the details', () => {
    const s = run(reviewing, [
      { type: 'chooseTarget', target: { kind: 'replace', vault: home } },
      { type: 'detailsLoaded', choice: reviewing.choice + 1, details: { desktopItems: 30, desktopBackupCreatedAt: null } },
      { type: 'typed', text: 'IMPORT' },
      { type: 'chooseTarget', target: { kind: 'add' } },
    ]);
    expect(s).toMatchObject({ target: { kind: 'add' }, typed: '', details: null });
  });
});

describe('importing', () => {
  it.each<[string, ImportAction, Partial<ImportSheetState>]>([
    ['progress updates the step', { type: 'progress', done: 3, total: 7 }, { step: { kind: 'importing', done: 3, total: 7 } }],
    [
      'success offers to delete the file',
      { type: 'importSucceeded', skipped: 2, transfer: false },
      { step: { kind: 'done', skipped: 2, deleted: 'no' } },
    ],
    [
      'success of a received copy has no file to delete',
      { type: 'importSucceeded', skipped: 0, transfer: true },
      { step: { kind: 'done', skipped: 0, deleted: 'kept' } },
    ],
    [
      'a failure goes back to an empty passphrase',
      { type: 'importFailed', text: 'failed', transfer: false },
      { step: { kind: 'passphrase' }, passphrase: '', error: 'failed' },
    ],
    [
      'a failure of a received copy is the info step',
      { type: 'importFailed', text: 'failed', transfer: true },
      { step: { kind: 'info', message: { kind: 'error', text: 'failed' } } },
    ],
  ])('%s', (_name, action, expected) => {
    expect(importReducer(importing, action)).toMatchObject(expected);
  });

  it('forgets the opened backup, which the flow disposes', () => {
    expect(importing.opened).toBeNull();
  });

  it('the delete answer keeps the skipped count', () => {
    const done = run(importing, [{ type: 'importSucceeded', skipped: 2, transfer: false }]);
    expect(run(done, [{ type: 'deleteResult', deleted: 'failed' }]).step).toEqual({
      kind: 'done',
      skipped: 2,
      deleted: 'failed',
    });
  });
});

describe('a file that arrives while the sheet is shown', () => {
  it.each<[string, ImportSheetState]>([
    ['choose', initialImportState(null, false)],
    ['passphrase', atPassphrase],
    ['review', reviewing],
    ['done', run(importing, [{ type: 'importSucceeded', skipped: 0, transfer: false }])],
    ['info', run(opening, [{ type: 'openSucceeded', opened: opened({ status: 'up-to-date', vault: home }) }])],
  ])('at %s takes its place at once', (_name, s) => {
    const next = run({ ...s, error: 'old' }, [{ type: 'newFile', file: fileB }]);
    expect(next).toMatchObject({
      step: { kind: 'passphrase' },
      file: fileB,
      passphrase: '',
      error: null,
      opened: null,
      held: null,
    });
  });

  it.each<[string, ImportAction, Partial<ImportSheetState>]>([
    ['opening fails', { type: 'openFailed', text: 'changed', transfer: false }, { error: null }],
    ['opening finds a ready backup', { type: 'openSucceeded', opened: ready }, { opened: null }],
  ])('while opening waits until %s, then takes over', (_name, end, expected) => {
    const held = run(opening, [{ type: 'newFile', file: fileB }]);
    expect(held).toMatchObject({ step: { kind: 'opening' }, file: fileA, held: fileB });
    expect(run(held, [end])).toMatchObject({ step: { kind: 'passphrase' }, file: fileB, held: null, ...expected });
  });

  it('while importing waits; a failure then shows the new file with the failure still in view', () => {
    const held = run(importing, [{ type: 'newFile', file: fileB }]);
    expect(held).toMatchObject({ step: { kind: 'importing' }, file: fileA, held: fileB });
    expect(run(held, [{ type: 'importFailed', text: 'changed', transfer: false }])).toMatchObject({
      step: { kind: 'passphrase' },
      file: fileB,
      error: 'changed',
      held: null,
    });
  });

  it('while importing waits; a success shows done without the delete offer, and Close takes the new file', () => {
    const done = run(importing, [
      { type: 'newFile', file: fileB },
      { type: 'importSucceeded', skipped: 0, transfer: false },
    ]);
    expect(done).toMatchObject({ step: { kind: 'done', skipped: 0, deleted: 'kept' }, held: fileB });
    expect(run(done, [{ type: 'takeHeld' }])).toMatchObject({ step: { kind: 'passphrase' }, file: fileB, held: null });
  });

  it('the file dialog cannot switch the file during a run either', () => {
    expect(run(importing, [{ type: 'picked', file: fileB }])).toBe(importing);
  });
});

describe('what each step allows', () => {
  it.each<[Step, boolean, boolean]>([
    // [step, cancel/Escape/scrim cancel, a lock closes]
    [{ kind: 'choose' }, true, true],
    [{ kind: 'passphrase' }, true, true],
    [{ kind: 'opening' }, false, false],
    [{ kind: 'review' }, true, true],
    [{ kind: 'importing', done: 0, total: 1 }, false, false],
    [{ kind: 'done', skipped: 0, deleted: 'no' }, true, false],
    [{ kind: 'info', message: { kind: 'upToDate' } }, true, true],
  ])('%j', (step, cancels, locks) => {
    expect(canCancel(step)).toBe(cancels);
    expect(closesOnLock(step)).toBe(locks);
  });
});
