import { useEffect, useRef, useState } from 'preact/hooks';
import {
  closeBackup,
  copyDetails,
  openPhoneBackup,
  runDesktopImport,
  type ImportTarget,
  type OpenedBackup,
} from '../../backup/importFlow';
import {
  deletePickedBackup,
  forgetPickedBackup,
  pickBackupFile,
  PICKED_BACKUP_URI,
  type PickedFileInfo,
} from '../../bridge/fileLayer';
import { useEscape } from '../../theme';
import { useLatest } from '../../ui/useLatest';
import type { TransferOutcome } from '../transfer/outcome';
import { importErrorText } from './importErrorText';
import {
  canCancel,
  canOpen,
  closesOnLock,
  importReducer,
  initialImportState,
  type ImportAction,
  reviewOf,
  type ImportSheetState,
} from './importSheetState';

export interface ImportTransfer {
  key: string;
  onOutcome: (outcome: TransferOutcome) => void;
}

export interface ImportFlowOptions {
  initialFile: PickedFileInfo | null;
  transfer?: ImportTransfer;
  locked: boolean;
  onImported: (vaultId: string) => Promise<void> | void;
  onClose: () => void;
}

export interface ImportFlow {
  state: ImportSheetState;
  withTransfer: boolean;
  choose: () => void;
  setPassphrase: (text: string) => void;
  submitPassphrase: () => void;
  chooseTarget: (target: ImportTarget) => void;
  setTyped: (text: string) => void;
  startImport: () => void;
  keepFile: () => void;
  deleteFile: () => void;
  cancel: () => void;
  close: () => void;
}

/** The import's runs against the host, each step's result fed to the reducer; the sheet only draws the state. */
export function useImportFlow({ initialFile, transfer, locked, onImported, onClose }: ImportFlowOptions): ImportFlow {
  const withTransfer = transfer !== undefined;
  const [state, setState] = useState<ImportSheetState>(() => initialImportState(initialFile, withTransfer));
  // The state as of now, also inside a run that awaits the host.
  const current = useRef(state);
  const live = useRef(true);
  const outcome = useRef(transfer?.onOutcome);
  const keyRef = useRef(transfer?.key);
  const closeRef = useLatest(onClose);
  const importedRef = useLatest(onImported);

  const dispatch = (action: ImportAction) => {
    if (!live.current) return;
    const before = current.current;
    const next = importReducer(before, action);
    // The import disposes the backup it was given; any other backup the state lets go of is closed here.
    if (before.opened && before.opened !== next.opened && action.type !== 'importStarted') closeBackup(before.opened);
    if (action.type === 'openSucceeded' && next.opened !== action.opened) closeBackup(action.opened);
    current.current = next;
    setState(next);
  };

  const report = (result: TransferOutcome) => {
    const call = outcome.current;
    outcome.current = undefined;
    call?.(result);
  };

  const open = async (passphrase: string) => {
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
  };

  const choose = async () => {
    if (!canCancel(current.current.step)) return;
    dispatch({ type: 'error', text: null });
    try {
      const file = await pickBackupFile();
      if (!file) return;
      dispatch({ type: 'picked', file });
    } catch (e) {
      dispatch({ type: 'error', text: importErrorText(e) });
    }
  };

  const submitPassphrase = () => {
    const s = current.current;
    if (canOpen(s)) void open(s.passphrase);
  };

  const startImport = async () => {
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
    dispatch({ type: 'importSucceeded', skipped: result.skippedItems, transfer: withTransfer });
    report('saved');
    try {
      await importedRef.current(result.vaultId);
    } catch {
      // The import stands; showing the imported vault is the caller's business.
    }
  };

  const chooseTarget = async (target: ImportTarget) => {
    dispatch({ type: 'chooseTarget', target });
    if (target.kind !== 'replace') return;
    const choice = current.current.choice;
    try {
      const details = await copyDetails(target.vault.id);
      dispatch({ type: 'detailsLoaded', choice, details });
    } catch {
      // Without the details Import stays disabled; choosing again asks anew.
    }
  };

  const deleteFile = async () => {
    try {
      await deletePickedBackup();
      dispatch({ type: 'deleteResult', deleted: 'yes' });
    } catch {
      dispatch({ type: 'deleteResult', deleted: 'failed' });
    }
  };

  const cancel = () => {
    if (!canCancel(current.current.step)) return;
    report('cancelled');
    closeRef.current();
  };

  const close = () => {
    // A file that arrived during the import waits for this Close.
    if (current.current.held) dispatch({ type: 'takeHeld' });
    else cancel();
  };

  useEscape(cancel);

  // A received copy opens at once with the key the phone sent.
  useEffect(() => {
    const key = keyRef.current;
    keyRef.current = undefined;
    if (key !== undefined) void open(key);
    return () => {
      live.current = false;
      closeBackup(current.current.opened);
      forgetPickedBackup().catch(() => undefined);
      report('cancelled');
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- runs once: opens on showing, closes on leaving
  }, []);

  // A drop or a second launch while the sheet is shown.
  const firstFile = useRef(initialFile);
  useEffect(() => {
    if (initialFile === firstFile.current) return;
    firstFile.current = null;
    if (!initialFile) return;
    const was = current.current;
    dispatch({ type: 'newFile', file: initialFile });
    if (was.opened && current.current.opened === null) closeBackup(was.opened);
  }, [initialFile]);

  const wasLocked = useRef(locked);
  useEffect(() => {
    if (locked && !wasLocked.current && closesOnLock(current.current.step)) closeRef.current();
    wasLocked.current = locked;
  }, [locked, closeRef]);

  return {
    state,
    withTransfer,
    choose,
    setPassphrase: (text) => dispatch({ type: 'passphrase', text }),
    submitPassphrase,
    chooseTarget,
    setTyped: (text) => dispatch({ type: 'typed', text }),
    startImport,
    keepFile: () => dispatch({ type: 'deleteResult', deleted: 'kept' }),
    deleteFile,
    cancel,
    close,
  };
}
