import type { ComponentChild } from 'preact';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { DESKTOP_COPY } from '../../texts';
import { setLockCause, useVault } from '../../session';
import { useDesktopMenu } from '../../settings/useDesktopMenu';
import { ConfirmDialog, useDesktopPalette, useInert, useWindowWidth } from '../../../theme';
import { View } from '../../../ui';
import { copySecretDesktop, openSavedWebsite, printItem } from '../actions';
import { ItemDetails } from '../details/ItemDetails';
import { useDesktopVault, type BrowserItem } from '../model';
import { claimShortcut, useDesktopShortcuts, type ShortcutHandlers } from '../shortcuts/useDesktopShortcuts';
import type { ShortcutAction } from '../shortcuts/shortcuts';
import { DocumentViewer } from '../viewer/DocumentViewer';
import {
  countedSections,
  failedCount,
  isSearching,
  keptSelection,
  LIST_WIDTH,
  listTitle,
  moveSelection,
  SIDEBAR_WIDTH,
  visibleRows,
} from './browserState';
import { ItemList } from './ItemList';
import { PaneDivider } from './PaneDivider';
import { fittedPanes } from './paneWidths';
import { ShortcutList } from './ShortcutList';
import { Sidebar } from './Sidebar';
import { Toast } from './Toast';

const TOAST_MS = 3000;

export interface VaultBrowserProps {
  onOpenSettings: () => void;
  covered: boolean;
  /** Drawn above the panes: the sync bar, given the loader's reload for a sync that changed the vault. */
  renderSyncBar?: (reload: () => void) => ComponentChild;
  /** A sheet of the browser's own (the phone sync sheet); while present the browser is blocked. */
  sheet?: ComponentChild;
}

export function VaultBrowser({ onOpenSettings, covered, renderSyncBar, sheet }: VaultBrowserProps) {
  const p = useDesktopPalette();
  const { vault, lock } = useVault();
  const { data, loading, reload } = useDesktopVault();
  const [section, setSection] = useState<string>('passwords');
  const [query, setQuery] = useState('');
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [sidebarWidth, setSidebarWidth] = useState<number>(SIDEBAR_WIDTH.start);
  const [listWidth, setListWidth] = useState<number>(LIST_WIDTH.start);
  const windowWidth = useWindowWidth();
  const drawn = fittedPanes(windowWidth, { sidebar: sidebarWidth, list: listWidth });
  const [toast, setToast] = useState<string | null>(null);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [viewerRow, setViewerRow] = useState<BrowserItem | null>(null);
  const [printRow, setPrintRow] = useState<BrowserItem | null>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const panes = useRef<HTMLDivElement>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const sheetOpen = sheet !== undefined && sheet !== null && sheet !== false;
  const blocked = covered || sheetOpen;
  const overlayOpen = viewerRow !== null || printRow !== null;
  const searching = isSearching(query);

  const sections = useMemo(() => countedSections(data), [data]);
  const rows = useMemo(() => visibleRows(data, section, query), [data, section, query]);
  const kept = keptSelection(rows, selectedId);
  const selected = kept === null ? null : (rows.find((r) => r.id === kept) ?? null);

  // Selection rule: a selected row that left the list gives way to the first one.
  useEffect(() => {
    if (kept !== selectedId) setSelectedId(kept);
  }, [kept, selectedId]);

  useInert(panes, overlayOpen || shortcutsOpen);

  const showToast = useCallback((text: string) => {
    if (toastTimer.current !== null) clearTimeout(toastTimer.current);
    setToast(text);
    toastTimer.current = setTimeout(() => {
      toastTimer.current = null;
      setToast(null);
    }, TOAST_MS);
  }, []);
  useEffect(
    () => () => {
      if (toastTimer.current !== null) clearTimeout(toastTimer.current);
    },
    [],
  );

  const copy = useCallback(
    (value: unknown) => {
      if (typeof value !== 'string' || value === '') return;
      void copySecretDesktop(value).then((ok) => showToast(ok ? DESKTOP_COPY.copied : DESKTOP_COPY.copyFailed));
    },
    [showToast],
  );

  const selectSection = (id: string) => {
    setQuery('');
    setSection(id);
    setSelectedId(data.items[id]?.[0]?.id ?? null);
  };
  const open = (row: BrowserItem | null) => {
    if (row && (row.section === 'documents' || row.section === 'messages')) setViewerRow(row);
  };
  const askPrint = () => {
    if (selected && selected.section !== 'seed_phrase') setPrintRow(selected);
  };
  const doLock = () => {
    setLockCause(null);
    lock('explicit');
  };
  const focusSearch = () => searchField.current?.focus();

  const handlers: ShortcutHandlers = {
    search: () => !overlayOpen && focusSearch(),
    lock: doLock,
    copyUsername: () => selected?.section === 'passwords' && copy(selected.data.username),
    copyPassword: () => selected?.section === 'passwords' && copy(selected.data.password),
    shortcuts: () => setShortcutsOpen((o) => !o),
    print: askPrint,
    settings: onOpenSettings,
    next: () => !overlayOpen && setSelectedId(moveSelection(rows, kept, 1)),
    previous: () => !overlayOpen && setSelectedId(moveSelection(rows, kept, -1)),
    open: () => !overlayOpen && open(selected),
    clearSearch: () => {
      if (printRow !== null) return; // the dialog answers its own Escape
      if (viewerRow !== null) setViewerRow(null);
      else if (shortcutsOpen) setShortcutsOpen(false);
      else if (query !== '') setQuery('');
    },
  };
  useDesktopShortcuts(handlers, !blocked);

  // The browser's own answers to the application menu; Lock works even while covered.
  const fromMenu = (action: ShortcutAction) => () => {
    if (action !== 'lock' && blocked) return;
    if (!claimShortcut(action, 'menu')) return;
    if (action === 'shortcuts') setShortcutsOpen(true);
    else handlers[action]?.();
  };
  useDesktopMenu({
    lock: fromMenu('lock'),
    print: fromMenu('print'),
    'copy-username': fromMenu('copyUsername'),
    'copy-password': fromMenu('copyPassword'),
    search: fromMenu('search'),
    shortcuts: fromMenu('shortcuts'),
  });

  return (
    <View style={{ position: 'absolute', inset: 0, backgroundColor: p.detailsBg }}>
      {renderSyncBar?.(reload)}
      <View viewRef={panes} style={{ flex: 1, minHeight: 0, flexDirection: 'row', overflow: 'hidden' }}>
        <Sidebar
          vaultName={vault?.name ?? ''}
          sections={sections}
          selected={searching ? null : section}
          onSelect={selectSection}
          onLock={doLock}
          onOpenSettings={onOpenSettings}
          width={drawn.sidebar}
        />
        <PaneDivider value={sidebarWidth} min={SIDEBAR_WIDTH.min} max={SIDEBAR_WIDTH.max} onChange={setSidebarWidth} />
        <ItemList
          title={listTitle(section, query)}
          items={rows}
          selectedId={kept}
          onSelect={setSelectedId}
          onOpen={open}
          query={query}
          onQueryChange={setQuery}
          showSectionIcons={searching}
          failedCount={failedCount(data, section, query)}
          loading={loading}
          width={drawn.list}
          searchRef={searchField}
        />
        <PaneDivider value={listWidth} min={LIST_WIDTH.min} max={LIST_WIDTH.max} onChange={setListWidth} />
        <ItemDetails
          item={loading ? null : selected}
          onCopy={copy}
          onOpenWebsite={(url) => void openSavedWebsite(url)}
          onPrint={askPrint}
          onOpenFile={open}
        />
      </View>
      {viewerRow && <DocumentViewer item={viewerRow} onClose={() => setViewerRow(null)} />}
      {printRow && (
        <ConfirmDialog
          message={DESKTOP_COPY.printWarning}
          confirmLabel={DESKTOP_COPY.printConfirm}
          cancelLabel={DESKTOP_COPY.cancel}
          onConfirm={() => {
            const row = printRow;
            setPrintRow(null);
            void printItem(row);
          }}
          onCancel={() => setPrintRow(null)}
        />
      )}
      {shortcutsOpen && <ShortcutList onClose={() => setShortcutsOpen(false)} />}
      <Toast text={toast} />
      {sheet}
    </View>
  );
}
