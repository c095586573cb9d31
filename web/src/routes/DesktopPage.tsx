// The one page of the program: main content follows the vault session, and
// the sheets, the update prompt and the message dialog lie above it.

import { useEffect, useLayoutEffect, useReducer, useRef } from 'preact/hooks';
import type { PickedFileInfo } from '../bridge/fileLayer';
import { restoreLockCause } from '../desktop/session/lockCause';
import { takeKeptImport } from '../desktop/session/keptVault';
import { usePageLeaving } from '../desktop/session/pageLeaving';
import { useFreshPageOnLock } from '../desktop/session/useFreshPageOnLock';
import { useVault } from '../desktop/session/VaultProvider';
import { SettingsSheet } from '../desktop/settings/SettingsSheet';
import { UpdatePrompt } from '../desktop/settings/UpdatePrompt';
import { useDesktopDrop } from '../desktop/settings/useDesktopDrop';
import { useDesktopMenu, type DesktopMenuHandlers } from '../desktop/settings/useDesktopMenu';
import { useDesktopUpdates } from '../desktop/settings/useDesktopUpdates';
import { SetupScreen } from '../desktop/setup/SetupScreen';
import { SHEET_LEVEL } from '../desktop/transfer/Sheet';
import type { DesktopSlots } from '../desktop/slots';
import { DESKTOP_COPY } from '../desktop/texts';
import { UnlockScreen } from '../desktop/unlock/UnlockScreen';
import { ConfirmDialog } from '../theme/ConfirmDialog';
import { useDesktopPalette } from '../theme/palette';
import { overlayAbove } from '../theme/modalLayers';
import { useInert } from '../theme/useInert';
import { Spinner } from '../ui/Spinner';
import { View } from '../ui/View';
import { DESKTOP_SLOTS } from './desktopSlots';
import { useFirstScreenShown } from './firstScreen';
import {
  desktopPageReducer,
  isCovered,
  mainContent,
  PAGE_MENU,
  startState,
  type PageMessage,
  type SessionView,
} from './desktopPageState';
import { openWebPage } from './webPages';

function messageText(message: PageMessage): string {
  switch (message.kind) {
    case 'unlockFirstToImport':
      return DESKTOP_COPY.importSheet.unlockFirst;
    case 'unlockFirstToReceive':
      return DESKTOP_COPY.receiveSheet.unlockFirst;
    case 'hostText':
      return message.text;
  }
}

function LoadingScreen() {
  const p = useDesktopPalette();
  return (
    <View style={{ flex: 1, alignItems: 'center', justifyContent: 'center', backgroundColor: p.detailsBg }}>
      <Spinner size="large" color={p.accent} accessibilityLabel="Loading Corvinhall" />
    </View>
  );
}

export function DesktopPage({ slots = DESKTOP_SLOTS }: { slots?: DesktopSlots }) {
  const { vault, vaults, isLocked, isLoading, showImportedVault } = useVault();
  const [state, dispatch] = useReducer(desktopPageReducer, null, () => startState(takeKeptImport()));
  const updates = useDesktopUpdates();
  const contentRef = useRef<HTMLDivElement>(null);
  const sheetsRef = useRef<HTMLDivElement>(null);
  const noVault = vaults.length === 0 || vault === null;
  const { ImportSheet, ReceiveSheet, VaultBrowser } = slots;
  const session: SessionView = { noVault, isLocked, hasImportSheet: !!ImportSheet, hasReceiveSheet: !!ReceiveSheet };
  const covered = isCovered(state, updates.prompt !== null);

  useFreshPageOnLock(vault?.id ?? null, isLocked);
  // Sent with the vault session's first calls, not a frame later.
  useLayoutEffect(() => {
    void restoreLockCause();
  }, []);
  // A page on its way out after a lock takes nothing more.
  const leaving = usePageLeaving();
  useInert(contentRef, covered || leaving);
  // A dialog or prompt above an open sheet is modal to the sheet too.
  useInert(sheetsRef, state.message !== null || updates.prompt !== null || leaving);

  // A sheet opened now would lie unseen beneath a dialog of the main content (the print question), and
  // both would be out of reach: the main content is inert under the sheet, the sheet under the dialog.
  const underDialog = () => overlayAbove(SHEET_LEVEL, contentRef.current);
  const requestImport = (file: PickedFileInfo | null) => !underDialog() && dispatch({ type: 'import', file, session });
  const requestReceive = () => !underDialog() && dispatch({ type: 'receive', session });
  const openSettings = () => !underDialog() && dispatch({ type: 'openSettings' });

  useDesktopDrop((file, refusal) => {
    if (file) requestImport(file);
    else dispatch({ type: 'hostFile', file: null, refusal, session });
  });

  const menu: DesktopMenuHandlers = {};
  for (const [id, effect] of Object.entries(PAGE_MENU)) {
    menu[id as keyof DesktopMenuHandlers] = () => {
      if (effect.kind === 'webPage') openWebPage(effect.path);
      else if (effect.kind === 'checkUpdates') updates.checkNow();
      else if (effect.action === 'import') requestImport(null);
      else if (effect.action === 'receive') requestReceive();
      else openSettings();
    };
  }
  useDesktopMenu(menu);

  const content = mainContent({ isLoading, noVault, isLocked });
  useFirstScreenShown(content !== 'loading');
  const { preloadVaultBrowser } = slots;
  useEffect(() => {
    if (content !== 'unlock' || !preloadVaultBrowser) return;
    // After the screen's first frame, so that drawing it never waits for the browser's code; at once
    // after it, so that the code is there before an unlock (its key derivation alone takes longer) and
    // the browser's shortcuts work from its first moment.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(preloadVaultBrowser);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [content, preloadVaultBrowser]);
  return (
    <View style={{ flex: 1, position: 'relative', minWidth: 0, minHeight: 0 }}>
      <View viewRef={contentRef} testID={`screen-${content}`} style={{ position: 'absolute', inset: 0, display: 'flex' }}>
        {content === 'loading' && <LoadingScreen />}
        {content === 'setup' && (
          <SetupScreen
            onRestored={showImportedVault}
            droppedFile={state.droppedFile}
            onReceive={ReceiveSheet ? requestReceive : undefined}
            openVaultFromFolder={slots.openVaultFromFolder}
          />
        )}
        {content === 'unlock' && <UnlockScreen />}
        {content === 'browser' && VaultBrowser && <VaultBrowser onOpenSettings={openSettings} covered={covered} />}
      </View>
      <div ref={sheetsRef}>
        {state.settingsOpen && (
          <SettingsSheet
            onClose={() => dispatch({ type: 'closeSettings' })}
            updateChecks={updates.checks}
            onUpdateChecks={updates.answer}
          />
        )}
        {state.importRequest && ImportSheet && (
          <ImportSheet
            initialFile={state.importRequest.file}
            shown={state.importRequest.shown}
            locked={isLocked}
            onImported={showImportedVault}
            onClose={() => dispatch({ type: 'closeImport' })}
          />
        )}
        {state.receiveOpen && ReceiveSheet && (
          <ReceiveSheet
            locked={isLocked && !noVault}
            onImported={showImportedVault}
            onClose={() => dispatch({ type: 'closeReceive' })}
          />
        )}
      </div>
      <UpdatePrompt prompt={updates.prompt} actions={updates} />
      {state.message && (
        <ConfirmDialog
          message={messageText(state.message)}
          confirmLabel={DESKTOP_COPY.importSheet.close}
          onConfirm={() => dispatch({ type: 'clearMessage' })}
          onCancel={() => dispatch({ type: 'clearMessage' })}
        />
      )}
    </View>
  );
}
