import { useEffect, useRef, useState } from 'preact/hooks';
import { importPhoneBackup } from '../../backup/importFlow';
import { pickBackupFile, PICKED_BACKUP_URI, type PickedFileInfo } from '../../bridge/fileLayer';
import { DESKTOP_COPY } from '../texts';
import type { OpenFromFolderResult } from '../slots';
import { folderErrorText, setupErrorText } from './setupErrorText';

export interface SetupFlowOptions {
  onRestored: (vaultId: string) => Promise<unknown>;
  droppedFile: PickedFileInfo | null;
  /** Opens a vault from a sync folder; without it the folder entry is not shown. */
  openVaultFromFolder?: ((masterPassword: string) => Promise<OpenFromFolderResult>) | null;
}

export interface SetupFlow {
  file: PickedFileInfo | null;
  passphrase: string;
  setPassphrase: (text: string) => void;
  busy: boolean;
  progress: { done: number; total: number } | null;
  error: string | null;
  folderMode: boolean;
  showFolder: () => void;
  folderPassword: string;
  setFolderPassword: (text: string) => void;
  pick: () => Promise<void>;
  restore: () => Promise<void>;
  openFromFolder: () => Promise<void>;
}

/** The restore from a picked or dropped backup and the open from a sync folder, one run at a time. */
export function useSetupFlow({ onRestored, droppedFile, openVaultFromFolder }: SetupFlowOptions): SetupFlow {
  const [file, setFile] = useState<PickedFileInfo | null>(droppedFile);
  const [passphrase, setPassphrase] = useState('');
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [folderMode, setFolderMode] = useState(false);
  const [folderPassword, setFolderPassword] = useState('');
  // Two presses in one frame start one run.
  const running = useRef(false);

  // A file dropped while a restore reads the picked one waits until that run ends.
  const heldFile = useRef<PickedFileInfo | null>(null);
  useEffect(() => {
    if (!droppedFile) return;
    if (running.current) {
      heldFile.current = droppedFile;
      return;
    }
    setFile(droppedFile);
    setPassphrase('');
    setError(null);
  }, [droppedFile]);

  // The run's failure stays in view with the new file, so nobody takes it for a finished restore.
  const takeHeldFile = () => {
    const held = heldFile.current;
    heldFile.current = null;
    if (!held) return;
    setFile(held);
    setPassphrase('');
  };

  const pick = async () => {
    if (running.current) return;
    setError(null);
    try {
      const picked = await pickBackupFile();
      if (!picked) return;
      setFile(picked);
      setPassphrase('');
    } catch (e) {
      setError(setupErrorText(e));
    }
  };

  const restore = async () => {
    if (running.current || !file || passphrase === '') return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      const result = await importPhoneBackup(PICKED_BACKUP_URI, passphrase, (done, total) => setProgress({ done, total }));
      setPassphrase('');
      await onRestored(result.vaultId);
    } catch (e) {
      setError(setupErrorText(e));
    } finally {
      running.current = false;
      setBusy(false);
      setProgress(null);
      takeHeldFile();
    }
  };

  const openFromFolder = async () => {
    if (running.current || folderPassword === '' || !openVaultFromFolder) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      const result = await openVaultFromFolder(folderPassword);
      if (result.status === 'empty') setError(DESKTOP_COPY.sync.emptyFolder);
      if (result.status === 'opened') {
        setFolderPassword('');
        await onRestored(result.vaultId);
      }
    } catch (e) {
      setError(folderErrorText(e));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  return {
    file,
    passphrase,
    setPassphrase,
    busy,
    progress,
    error,
    folderMode,
    showFolder: () => setFolderMode(true),
    folderPassword,
    setFolderPassword,
    pick,
    restore,
    openFromFolder,
  };
}
