import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  CredentialRepository,
  DocumentRepository,
  EmergencyCardRepository,
  MessageRepository,
  NoteRepository,
  RECORD_KINDS,
  RecordRepository,
  type BatchResult,
} from '../../../db/repositories';
import { useLatest } from '../../../ui/useLatest';
import {
  credentialItem,
  documentItem,
  emergencyItem,
  messageItem,
  noteItem,
  recordItem,
  type BrowserItem,
  type DesktopVaultData,
} from './rows';
import { prepareSavedSites } from './savedSite';
import { searchText, sortItems } from './search';
import { prepareSearch } from './searchIndex';
import { useVault } from '../../session';

export const EMPTY_VAULT_DATA: DesktopVaultData = Object.freeze({
  items: Object.freeze({}),
  failed: Object.freeze({}),
}) as DesktopVaultData;

function emptyData(): DesktopVaultData {
  return { items: {}, failed: {} };
}

/** Reads every section at once; a section that fails to load is left out, silently. */
export async function loadDesktopVault(vaultId: string): Promise<DesktopVaultData> {
  const data = emptyData();
  let reading = 0;
  // Search texts are made while other sections are still read; the last section's wait for the
  // search to start after the rows are drawn, so that the texts cost the unlock nothing.
  const searchable = (rows: BrowserItem[]) => {
    if (reading > 1) for (const row of rows) searchText(row);
    return rows;
  };
  const batch = <T>(section: string, read: () => Promise<BatchResult<T>>, toRow: (item: T) => BrowserItem, keepEmpty: boolean) =>
    read().then(
      (result) => {
        if (keepEmpty || result.items.length > 0) data.items[section] = searchable(sortItems(result.items.map(toRow)));
        if (result.undecryptableCount > 0) data.failed[section] = result.undecryptableCount;
      },
      () => undefined,
    );
  const loads: Promise<void>[] = [
    batch('passwords', () => CredentialRepository.getCredentialsByVault(vaultId), credentialItem, true),
    batch('documents', () => DocumentRepository.getDocumentsByVault(vaultId), documentItem, true),
    batch('notes', () => NoteRepository.getNotesByVault(vaultId), noteItem, true),
    batch('messages', () => MessageRepository.getMessagesByVault(vaultId), messageItem, true),
    EmergencyCardRepository.getEmergencyCardByVault(vaultId).then(
      (card) => {
        if (card) data.items.emergency = [emergencyItem(card)];
      },
      () => undefined,
    ),
    ...RECORD_KINDS.map((kind) => batch(kind, () => RecordRepository.getRecordsByVault(vaultId, kind), recordItem, false)),
  ];
  reading = loads.length;
  for (const load of loads) void load.finally(() => reading--);
  // While the host reads: the first rows drawn may show saved sites' domains.
  prepareSavedSites();
  await Promise.allSettled(loads);
  return data;
}

export interface DesktopVaultState {
  data: DesktopVaultData;
  loading: boolean;
  reload: () => void;
}

/** Loads the open vault while it is unlocked; a load overtaken by another or by a lock never publishes. */
export function useDesktopVaultFor(vaultId: string | null, isLocked: boolean): DesktopVaultState {
  const [data, setData] = useState<DesktopVaultData>(EMPTY_VAULT_DATA);
  const [loading, setLoading] = useState(true);
  const generation = useRef(0);
  const current = useLatest({ vaultId, isLocked });
  const stopPreparing = useRef<() => void>(() => undefined);

  const load = useCallback(() => {
    const { vaultId: id, isLocked: locked } = current.current;
    if (id === null || locked) return;
    const mine = ++generation.current;
    setLoading(true);
    void loadDesktopVault(id).then((result) => {
      if (generation.current !== mine) return;
      setData(result);
      setLoading(false);
      stopPreparing.current();
      stopPreparing.current = prepareSearch(result);
    });
  }, [current]);

  // Before the first frame, not after it: the host reads the sections while the page draws.
  useLayoutEffect(() => {
    if (vaultId === null || isLocked) {
      generation.current++;
      stopPreparing.current();
      setData(EMPTY_VAULT_DATA);
      setLoading(true);
      return;
    }
    load();
  }, [vaultId, isLocked, load]);
  useEffect(() => () => stopPreparing.current(), []);

  return { data, loading, reload: load };
}

/** The loader for the vault session's open vault. */
export function useDesktopVault(): DesktopVaultState {
  const { vault, isLocked } = useVault();
  return useDesktopVaultFor(vault?.id ?? null, isLocked);
}
