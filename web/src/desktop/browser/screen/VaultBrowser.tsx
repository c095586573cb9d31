import type { ComponentChild } from 'preact';
import { useCallback, useMemo, useRef, useState } from 'preact/hooks';
import { DESKTOP_COPY } from '../../texts';
import { setLockCause, useVault } from '../../session';
import { useDesktopPalette, useInert, useWindowWidth } from '../../../theme';
import { View } from '../../../ui';
import { copySecretDesktop, openSavedWebsite } from '../actions';
import { ItemDetails } from '../details/ItemDetails';
import { useDesktopVault } from '../model';
import { BrowserOverlays } from './BrowserOverlays';
import { failedCount, LIST_WIDTH, listTitle, SIDEBAR_WIDTH } from './browserState';
import { ItemList } from './ItemList';
import { PaneDivider } from './PaneDivider';
import { paneLayout } from './paneWidths';
import { Sidebar } from './Sidebar';
import { Toast } from './Toast';
import { useBrowserCommands } from './useBrowserCommands';
import { useBrowserView } from './useBrowserView';
import { useNextFrameValue } from './useNextFrameValue';
import { useOverlays } from './useOverlays';
import { useToast } from './useToast';

export interface VaultBrowserProps {
  onOpenSettings: () => void;
  covered: boolean;
  /** Drawn above the panes: the sync bar, given the loader's reload for a sync that changed the vault. */
  renderSyncBar?: (reload: () => void) => ComponentChild;
  /** A sheet of the browser's own (the phone sync sheet); while present the browser is blocked. */
  sheet?: ComponentChild;
}

const openWebsite = (url: string) => void openSavedWebsite(url);

export function VaultBrowser({ onOpenSettings, covered, renderSyncBar, sheet }: VaultBrowserProps) {
  const p = useDesktopPalette();
  const { vault, lock } = useVault();
  const { data, loading, reload } = useDesktopVault();
  const view = useBrowserView(data);
  const overlays = useOverlays();
  const { toast, showToast } = useToast();
  const [sidebarWidth, setSidebarWidth] = useState<number>(SIDEBAR_WIDTH.start);
  const [listWidth, setListWidth] = useState<number>(LIST_WIDTH.start);
  const drawn = paneLayout(useWindowWidth(), { sidebar: sidebarWidth, list: listWidth });
  const searchField = useRef<HTMLInputElement>(null);
  const panes = useRef<HTMLDivElement>(null);
  const sheetOpen = sheet !== undefined && sheet !== null && sheet !== false;
  const { section, query, selected } = view;
  // A new item's details cost more than the list's rows: the rows an unlock or a keystroke brings are drawn
  // first, the details from the frame after; until then the list marks the item the pane still shows.
  const detailsItem = useNextFrameValue(loading ? null : selected, null);
  const { askPrint } = overlays;

  useInert(panes, overlays.overlayOpen || overlays.shortcutsOpen);

  const copy = useCallback(
    (value: unknown) => {
      if (typeof value !== 'string' || value === '') return;
      void copySecretDesktop(value).then((ok) => showToast(ok ? DESKTOP_COPY.copied : DESKTOP_COPY.copyFailed));
    },
    [showToast],
  );
  const doLock = useCallback(() => {
    setLockCause(null);
    lock('explicit');
  }, [lock]);
  useBrowserCommands({
    view,
    overlays,
    blocked: covered || sheetOpen,
    copy,
    lock: doLock,
    openSettings: onOpenSettings,
    searchField,
  });
  // Made again only when its own inputs change, not on every keystroke of a search.
  const syncBar = useMemo(() => renderSyncBar?.(reload), [renderSyncBar, reload]);

  return (
    <View style={{ position: 'absolute', inset: 0, backgroundColor: p.detailsBg }}>
      {syncBar}
      <View
        viewRef={panes}
        style={{ flex: 1, minHeight: 0, flexDirection: drawn.stacked ? 'column' : 'row', overflow: 'hidden' }}
      >
        {/* One tree for both layouts, so that no pane is built again (nor loses the focus) as the window crosses over. */}
        <View
          style={
            drawn.stacked
              ? {
                  height: '40%',
                  flexDirection: 'row',
                  borderBottomWidth: 1,
                  borderBottomStyle: 'solid',
                  borderBottomColor: p.border,
                }
              : { display: 'contents' }
          }
        >
          <Sidebar
            vaultName={vault?.name ?? ''}
            sections={view.sections}
            selected={view.searching ? null : section}
            onSelect={view.selectSection}
            onLock={doLock}
            onOpenSettings={onOpenSettings}
            width={drawn.sidebar}
          />
          <PaneDivider value={sidebarWidth} min={SIDEBAR_WIDTH.min} max={SIDEBAR_WIDTH.max} onChange={setSidebarWidth} />
          <ItemList
            title={listTitle(section, query)}
            items={view.rows}
            selectedId={view.kept}
            markedId={detailsItem?.id ?? null}
            onSelect={view.setSelectedId}
            onOpen={overlays.open}
            query={query}
            onQueryChange={view.setQuery}
            showSectionIcons={view.searching}
            failedCount={failedCount(data, section, query)}
            loading={loading}
            width={drawn.list}
            searchRef={searchField}
          />
        </View>
        {!drawn.stacked && <PaneDivider value={listWidth} min={LIST_WIDTH.min} max={LIST_WIDTH.max} onChange={setListWidth} />}
        <ItemDetails item={detailsItem} onCopy={copy} onOpenWebsite={openWebsite} onPrint={askPrint} onOpenFile={overlays.open} />
      </View>
      <BrowserOverlays overlays={overlays} />
      <Toast text={toast} />
      {sheet}
    </View>
  );
}
