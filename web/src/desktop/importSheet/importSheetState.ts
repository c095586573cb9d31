// The import sheet's steps as a pure reducer. The flow hook runs the host
// calls and reports each result here.

import type { ImportTarget, OpenedBackup } from '../../backup/importFlow';
import type { PickedFileInfo } from '../../bridge/fileLayer';
import { review, type CopyDetails } from './review';

export type Deleted = 'no' | 'kept' | 'yes' | 'failed';

/** What an info step says; the component turns it into a sentence. */
export type InfoMessage = { kind: 'upToDate' } | { kind: 'older'; copyTime: string } | { kind: 'error'; text: string };

export type Step =
  | { kind: 'choose' }
  | { kind: 'passphrase' }
  | { kind: 'opening' }
  | { kind: 'review' }
  | { kind: 'importing'; done: number; total: number }
  | { kind: 'done'; skipped: number; deleted: Deleted }
  | { kind: 'info'; message: InfoMessage };

export interface ImportSheetState {
  step: Step;
  file: PickedFileInfo | null;
  passphrase: string;
  error: string | null;
  opened: OpenedBackup | null;
  target: ImportTarget | null;
  typed: string;
  details: CopyDetails | null;
  /** Bumped by every choice of target, so details loaded for an earlier choice are dropped. */
  choice: number;
  /** A file that arrived while a run was reading the picked file, taken when the run ends. */
  held: PickedFileInfo | null;
}

export type ImportAction =
  | { type: 'picked'; file: PickedFileInfo }
  | { type: 'newFile'; file: PickedFileInfo }
  | { type: 'error'; text: string | null }
  | { type: 'passphrase'; text: string }
  | { type: 'openStarted' }
  | { type: 'openSucceeded'; opened: OpenedBackup }
  | { type: 'openFailed'; text: string; transfer: boolean }
  | { type: 'chooseTarget'; target: ImportTarget }
  | { type: 'detailsLoaded'; choice: number; details: CopyDetails }
  | { type: 'typed'; text: string }
  | { type: 'importStarted'; total: number }
  | { type: 'progress'; done: number; total: number }
  | { type: 'importSucceeded'; skipped: number; transfer: boolean }
  | { type: 'importFailed'; text: string; transfer: boolean }
  | { type: 'deleteResult'; deleted: 'kept' | 'yes' | 'failed' }
  | { type: 'takeHeld' };

export function initialImportState(initialFile: PickedFileInfo | null, transfer: boolean): ImportSheetState {
  return {
    step: { kind: transfer ? 'opening' : initialFile ? 'passphrase' : 'choose' },
    file: initialFile,
    passphrase: '',
    error: null,
    opened: null,
    target: null,
    typed: '',
    details: null,
    choice: 0,
    held: null,
  };
}

/** Opening and importing read the picked file; nothing may switch it under them. */
export function isRunning(step: Step): boolean {
  return step.kind === 'opening' || step.kind === 'importing';
}

/** Cancel, Escape and the scrim do nothing while a run is reading. */
export const canCancel = (step: Step): boolean => !isRunning(step);

/** A locked vault closes the sheet unless a run is under way or its result is on show. */
export const closesOnLock = (step: Step): boolean => !isRunning(step) && step.kind !== 'done';

export function canOpen(s: ImportSheetState): boolean {
  return s.step.kind === 'passphrase' && s.passphrase !== '' && s.file !== null;
}

function withFile(s: ImportSheetState, file: PickedFileInfo): ImportSheetState {
  return {
    ...s,
    step: { kind: 'passphrase' },
    file,
    passphrase: '',
    error: null,
    opened: null,
    target: null,
    typed: '',
    details: null,
    held: null,
  };
}

/** After a run ends, a file that arrived during it takes over. */
function afterRun(s: ImportSheetState): ImportSheetState {
  return s.held ? withFile(s, s.held) : s;
}

export function importReducer(s: ImportSheetState, a: ImportAction): ImportSheetState {
  switch (a.type) {
    case 'picked':
      return isRunning(s.step) ? s : withFile(s, a.file);
    case 'newFile':
      return isRunning(s.step) ? { ...s, held: a.file } : withFile(s, a.file);
    case 'error':
      return { ...s, error: a.text };
    case 'passphrase':
      return s.step.kind === 'passphrase' ? { ...s, passphrase: a.text } : s;
    case 'openStarted':
      return { ...s, step: { kind: 'opening' }, error: null };
    case 'openSucceeded': {
      if (s.step.kind !== 'opening') return s;
      const { check } = a.opened;
      const base = { ...s, passphrase: '' };
      if (check.status === 'up-to-date') return afterRun({ ...base, step: { kind: 'info', message: { kind: 'upToDate' } } });
      if (check.status === 'older') {
        return afterRun({ ...base, step: { kind: 'info', message: { kind: 'older', copyTime: check.desktopBackupCreatedAt } } });
      }
      return afterRun({
        ...base,
        step: { kind: 'review' },
        opened: a.opened,
        target: check.target,
        typed: '',
        details: null,
        choice: s.choice + 1,
      });
    }
    case 'openFailed':
      if (s.step.kind !== 'opening') return s;
      return afterRun(
        a.transfer
          ? { ...s, step: { kind: 'info', message: { kind: 'error', text: a.text } } }
          : { ...s, step: { kind: 'passphrase' }, error: a.text },
      );
    case 'chooseTarget':
      if (s.step.kind !== 'review') return s;
      return { ...s, target: a.target, typed: '', details: null, choice: s.choice + 1 };
    case 'detailsLoaded':
      return s.step.kind === 'review' && a.choice === s.choice ? { ...s, details: a.details } : s;
    case 'typed':
      return s.step.kind === 'review' ? { ...s, typed: a.text } : s;
    case 'importStarted':
      return { ...s, step: { kind: 'importing', done: 0, total: a.total }, error: null, opened: null };
    case 'progress':
      return s.step.kind === 'importing' ? { ...s, step: { kind: 'importing', done: a.done, total: a.total } } : s;
    case 'importSucceeded':
      if (s.step.kind !== 'importing') return s;
      // A file that arrived meanwhile is the picked one now: offering to delete
      // "the backup file" would delete that one. It waits for Close instead.
      return { ...s, step: { kind: 'done', skipped: a.skipped, deleted: a.transfer || s.held ? 'kept' : 'no' } };
    case 'importFailed':
      if (s.step.kind !== 'importing') return s;
      if (a.transfer) return { ...s, step: { kind: 'info', message: { kind: 'error', text: a.text } } };
      // The failure stays in view with the new file, so nobody takes it for a finished import.
      return { ...afterRun({ ...s, step: { kind: 'passphrase' }, passphrase: '' }), error: a.text };
    case 'takeHeld':
      return s.held && !isRunning(s.step) ? withFile(s, s.held) : s;
    case 'deleteResult':
      return s.step.kind === 'done' ? { ...s, step: { ...s.step, deleted: a.deleted } } : s;
  }
}

/** The review of the opened backup; only called in the review step, where a backup is open and ready. */
export function reviewOf(s: ImportSheetState) {
  const opened = s.opened!;
  const check = opened.check as Extract<OpenedBackup['check'], { status: 'ready' }>;
  return review({
    check,
    backupItems: opened.backupItems,
    createdAt: opened.createdAt,
    target: s.target,
    details: s.details,
    typed: s.typed,
  });
}
