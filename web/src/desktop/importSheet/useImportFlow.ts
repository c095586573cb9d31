import { useEffect, useRef, useState } from 'preact/hooks';
import { closeBackup, type ImportTarget } from '../../backup/importFlow';
import { forgetPickedBackup, type PickedFileInfo } from '../../bridge/fileLayer';
import { useLatest } from '../../ui/useLatest';
import { importResultAtFreshPage } from '../session/importResultAtFreshPage';
import type { ImportShown, ShowImported } from '../session/keptVault';
import type { TransferOutcome } from '../transfer/outcome';
import { importRuns, type FlowCore, type ImportRuns } from './importRuns';
import {
  canCancel,
  canOpen,
  closesOnLock,
  importReducer,
  initialImportState,
  type ImportAction,
  type ImportSheetState,
} from './importSheetState';

export interface ImportTransfer {
  key: string;
  onOutcome: (outcome: TransferOutcome) => void;
}

export interface ImportFlowOptions {
  initialFile: PickedFileInfo | null;
  transfer?: ImportTransfer;
  /** The result of an import made on the page before this one, shown again on its done step. */
  shown?: ImportShown;
  locked: boolean;
  onImported: ShowImported;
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

/** The sheet's state, with a dispatch that closes any backup the state lets go of. */
function useImportState(initialFile: PickedFileInfo | null, withTransfer: boolean, shown: ImportShown | undefined) {
  const [state, setState] = useState<ImportSheetState>(() =>
    shown
      ? { ...initialImportState(shown.file, false), step: { kind: 'done', skipped: shown.skipped, deleted: shown.deleted } }
      : initialImportState(initialFile, withTransfer),
  );
  // The state as of now, also inside a run that awaits the host.
  const current = useRef(state);
  const live = useRef(true);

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
  return { state, current, live, dispatch };
}

/** Each outcome goes to the sender once, the first one. */
function useReport(transfer: ImportTransfer | undefined): (result: TransferOutcome) => void {
  const outcome = useRef(transfer?.onOutcome);
  return (result) => {
    const call = outcome.current;
    outcome.current = undefined;
    call?.(result);
  };
}

interface Lifecycle {
  transfer?: ImportTransfer;
  initialFile: PickedFileInfo | null;
  locked: boolean;
  close: { readonly current: () => void };
}

/** Opens a received copy on showing and lets go of everything on leaving; follows new files and the lock. */
function useSheetLifecycle({ current, live, dispatch, report }: FlowCore, open: ImportRuns['open'], on: Lifecycle) {
  const { initialFile, locked, close } = on;
  const keyRef = useRef(on.transfer?.key);
  // Reads the state as of leaving, not as of showing.
  const leave = () => {
    live.current = false;
    closeBackup(current.current.opened);
    forgetPickedBackup().catch(() => undefined);
    report('cancelled');
  };

  // A received copy opens at once with the key the phone sent.
  useEffect(() => {
    const key = keyRef.current;
    keyRef.current = undefined;
    if (key !== undefined) void open(key);
    return leave;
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
    // eslint-disable-next-line react-hooks/exhaustive-deps -- runs for a new file only; a run per render would take it twice
  }, [initialFile]);

  const wasLocked = useRef(locked);
  useEffect(() => {
    if (locked && !wasLocked.current && closesOnLock(current.current.step)) close.current();
    wasLocked.current = locked;
  }, [locked, close, current]);
}

/** The import's runs against the host, each step's result fed to the reducer; the sheet only draws the state. */
export function useImportFlow({ initialFile, transfer, shown, locked, onImported, onClose }: ImportFlowOptions): ImportFlow {
  const withTransfer = transfer !== undefined || shown?.transfer === true;
  const { state, current, live, dispatch } = useImportState(initialFile, withTransfer, shown);
  const report = useReport(transfer);
  const closeRef = useLatest(onClose);
  // The result goes with a fresh page that the shown vault brings, until the sheet closes.
  const onShow = useRef<(() => void) | null>(null);
  useEffect(() => () => onShow.current?.(), []);
  const importedRef = useLatest(async (vaultId: string, succeeded: ImportAction) => {
    const showHere = () => dispatch(succeeded);
    const after = importReducer(current.current, succeeded);
    if (after.step.kind === 'done') {
      const result: ImportShown = {
        vaultId,
        skipped: after.step.skipped,
        deleted: after.step.deleted === 'kept' ? 'kept' : 'no',
        transfer: withTransfer,
        file: after.file,
      };
      onShow.current?.();
      onShow.current = importResultAtFreshPage(result, showHere);
    }
    // A fresh page that keeps the vault shows the result: this page, on its way out, never does.
    let shownThere = false;
    try {
      shownThere = (await onImported(vaultId)) === true;
    } catch {
      // The import stands; showing the imported vault is the caller's business.
    }
    if (!shownThere) showHere();
  });
  const core: FlowCore = { current, live, dispatch, withTransfer, report };
  const runs = importRuns(core, importedRef);

  const submitPassphrase = () => {
    const s = current.current;
    if (canOpen(s)) void runs.open(s.passphrase);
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

  useSheetLifecycle(core, runs.open, { transfer, initialFile, locked, close: closeRef });

  return {
    state,
    withTransfer,
    choose: runs.choose,
    setPassphrase: (text) => dispatch({ type: 'passphrase', text }),
    submitPassphrase,
    chooseTarget: runs.chooseTarget,
    setTyped: (text) => dispatch({ type: 'typed', text }),
    startImport: runs.startImport,
    keepFile: () => dispatch({ type: 'deleteResult', deleted: 'kept' }),
    deleteFile: runs.deleteFile,
    cancel,
    close,
  };
}
