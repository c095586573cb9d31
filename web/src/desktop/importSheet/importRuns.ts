// The import sheet's runs against the host. Each step's result goes to the
// reducer; a run reads the state as of now, also after it awaited the host.

import {
  copyDetails,
  closeBackup,
  openPhoneBackup,
  runDesktopImport,
  type ImportTarget,
  type OpenedBackup,
} from '../../backup/importFlow';
import { deletePickedBackup, pickBackupFile, PICKED_BACKUP_URI } from '../../bridge/fileLayer';
import type { TransferOutcome } from '../transfer/outcome';
import { importErrorText } from './importErrorText';
import { canCancel, reviewOf, type ImportAction, type ImportSheetState } from './importSheetState';

export interface FlowCore {
  /** The state as of now. */
  current: { readonly current: ImportSheetState };
  /** False once the sheet is gone: late results are dropped. */
  live: { current: boolean };
  dispatch: (action: ImportAction) => void;
  withTransfer: boolean;
  /** Tells the sender how a received copy ended; only the first outcome counts. */
  report: (result: TransferOutcome) => void;
}

export interface ImportRuns {
  open: (passphrase: string) => Promise<void>;
  choose: () => Promise<void>;
  startImport: () => Promise<void>;
  chooseTarget: (target: ImportTarget) => Promise<void>;
  deleteFile: () => Promise<void>;
}

/** Shows the imported vault, and the import's result (the action given) here or on the fresh page it brings. */
type Imported = { readonly current: (vaultId: string, succeeded: ImportAction) => Promise<void> };

async function open({ live, dispatch, withTransfer, report }: FlowCore, passphrase: string): Promise<void> {
  dispatch({ type: 'openStarted' });
  let opened: OpenedBackup;
  try {
    opened = await openPhoneBackup(PICKED_BACKUP_URI, passphrase);
  } catch (e) {
    if (withTransfer) report('failed');
    dispatch({ type: 'openFailed', text: importErrorText(e), transfer: withTransfer });
    return;
  }
  if (!live.current) {
    closeBackup(opened);
    return;
  }
  if (opened.check.status === 'up-to-date') report('saved');
  else if (opened.check.status === 'older') report('failed');
  dispatch({ type: 'openSucceeded', opened });
}

async function choose({ current, dispatch }: FlowCore): Promise<void> {
  if (!canCancel(current.current.step)) return;
  dispatch({ type: 'error', text: null });
  try {
    const file = await pickBackupFile();
    if (!file) return;
    dispatch({ type: 'picked', file });
  } catch (e) {
    dispatch({ type: 'error', text: importErrorText(e) });
  }
}

async function startImport({ current, dispatch, withTransfer, report }: FlowCore, imported: Imported): Promise<void> {
  const s = current.current;
  if (s.step.kind !== 'review' || !s.opened || !s.target) return;
  const opened = s.opened;
  const target = s.target;
  if (!reviewOf(s).canImport) return;
  dispatch({ type: 'importStarted', total: opened.backupItems });
  let result;
  try {
    result = await runDesktopImport(opened, target, (done, total) => dispatch({ type: 'progress', done, total }));
  } catch (e) {
    if (withTransfer) report('failed');
    dispatch({ type: 'importFailed', text: importErrorText(e), transfer: withTransfer });
    return;
  }
  report('saved');
  await imported.current(result.vaultId, { type: 'importSucceeded', skipped: result.skippedItems, transfer: withTransfer });
}

async function chooseTarget({ current, dispatch }: FlowCore, target: ImportTarget): Promise<void> {
  dispatch({ type: 'chooseTarget', target });
  if (target.kind !== 'replace') return;
  const choice = current.current.choice;
  try {
    const details = await copyDetails(target.vault.id);
    dispatch({ type: 'detailsLoaded', choice, details });
  } catch {
    // Without the details Import stays disabled; choosing again asks anew.
  }
}

async function deleteFile({ dispatch }: FlowCore): Promise<void> {
  try {
    await deletePickedBackup();
    dispatch({ type: 'deleteResult', deleted: 'yes' });
  } catch {
    dispatch({ type: 'deleteResult', deleted: 'failed' });
  }
}

export function importRuns(core: FlowCore, imported: Imported): ImportRuns {
  return {
    open: (passphrase) => open(core, passphrase),
    choose: () => choose(core),
    startImport: () => startImport(core, imported),
    chooseTarget: (target) => chooseTarget(core, target),
    deleteFile: () => deleteFile(core),
  };
}
