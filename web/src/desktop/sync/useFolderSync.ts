import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { EnvelopeError } from '../../sync/envelope';
import { adoptNewPassword, linkDesktopFolder, runDesktopSync } from '../../sync/folderSync';
import { getSyncVault } from '../../sync/state';
import { useLatest } from '../../ui/useLatest';
import { DESKTOP_COPY } from '../texts';
import {
  AGE_REFRESH_MS,
  applyResult,
  problemText,
  readLastSync,
  writeLastSync,
  type BarState,
  type SyncResult,
} from './syncBarState';

const S = DESKTOP_COPY.sync;

export interface FolderSyncOptions {
  vaultId: string;
  onChanged: () => void;
  phoneResult?: { outcome: SyncResult; key: number };
}

export interface FolderSync {
  state: BarState;
  password: string;
  setPassword: (text: string) => void;
  folderSync: () => Promise<void>;
  link: () => Promise<void>;
  adoptPassword: () => Promise<void>;
}

/** The folder link, its syncs (on show, on request, and the phone's results) and the adoption of a changed password. */
export function useFolderSync({ vaultId, onChanged, phoneResult }: FolderSyncOptions): FolderSync {
  const [state, setState] = useState<BarState>(() => ({
    linked: null,
    busy: false,
    record: readLastSync(vaultId),
    problem: null,
    pending: null,
    now: Date.now(),
  }));
  const [password, setPassword] = useState('');
  const stateRef = useLatest(state);
  const changedRef = useLatest(onChanged);

  const apply = useCallback(
    (result: SyncResult) => {
      const now = Date.now();
      const effect = applyResult(stateRef.current, result, now);
      if (result.ok) writeLastSync(vaultId, effect.state.record!);
      stateRef.current = effect.state;
      setState(effect.state);
      if (effect.reload) changedRef.current();
    },
    [vaultId, changedRef, stateRef],
  );
  const patch = (change: Partial<BarState>) => {
    stateRef.current = { ...stateRef.current, ...change };
    setState(stateRef.current);
  };

  const folderSync = useCallback(async () => {
    patch({ busy: true });
    try {
      apply(await runDesktopSync(vaultId));
    } finally {
      patch({ busy: false });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- patch writes through the state ref and setState, the same in every render
  }, [vaultId, apply]);

  useEffect(() => {
    const timer = setInterval(() => patch({ now: Date.now() }), AGE_REFRESH_MS);
    let live = true;
    void getSyncVault(vaultId)
      .catch(() => null)
      .then((sync) => {
        if (!live) return;
        const linked = !!sync && sync.enabled && !!sync.folderToken;
        patch({ linked });
        if (linked) void folderSync();
      });
    return () => {
      live = false;
      clearInterval(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- patch writes through the state ref and setState, the same in every render
  }, [vaultId, folderSync]);

  const lastPhoneKey = useRef<number | null>(null);
  useEffect(() => {
    if (!phoneResult || phoneResult.key === lastPhoneKey.current) return;
    lastPhoneKey.current = phoneResult.key;
    apply(phoneResult.outcome);
  }, [phoneResult, apply]);

  const link = async () => {
    if (stateRef.current.busy) return;
    patch({ busy: true, problem: null });
    try {
      const result = await linkDesktopFolder(vaultId);
      if (result.status === 'not_here') patch({ problem: S.notHere });
      else if (result.status === 'needs_update') patch({ problem: problemText('needs_update') });
      else if (result.status === 'linked') {
        patch({ linked: true });
        apply(result.outcome);
      }
    } catch {
      patch({ problem: problemText('failed') });
    } finally {
      patch({ busy: false });
    }
  };

  const adoptPassword = async () => {
    const envelope = stateRef.current.pending;
    if (!envelope || password === '' || stateRef.current.busy) return;
    patch({ busy: true });
    try {
      await adoptNewPassword(vaultId, envelope, password);
      setPassword('');
      patch({ pending: null, problem: null });
      apply(await runDesktopSync(vaultId));
    } catch (e) {
      patch({ problem: e instanceof EnvelopeError && e.code === 'wrong_password' ? S.wrongPassword : problemText('failed') });
    } finally {
      patch({ busy: false });
    }
  };

  return { state, password, setPassword, folderSync, link, adoptPassword };
}
