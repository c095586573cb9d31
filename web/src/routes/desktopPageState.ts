// The desktop page's own values and the rules that decide which sheet a menu
// command, a dropped file or a second-launch file opens. Pure, so the rules
// read and test as a table.

import type { PickedFileInfo } from '../bridge/fileLayer';
import type { ImportShown } from '../desktop/session/keptVault';

export type PageMessage = { kind: 'unlockFirstToImport' } | { kind: 'unlockFirstToReceive' } | { kind: 'hostText'; text: string };

export interface DesktopPageState {
  settingsOpen: boolean;
  importRequest: { file: PickedFileInfo | null; shown?: ImportShown } | null;
  droppedFile: PickedFileInfo | null;
  message: PageMessage | null;
  receiveOpen: boolean;
}

export const START_STATE: DesktopPageState = Object.freeze({
  settingsOpen: false,
  importRequest: null,
  droppedFile: null,
  message: null,
  receiveOpen: false,
});

/** A page starts with no sheet, or with the import sheet showing the result a fresh page took over. */
export function startState(shown: ImportShown | null): DesktopPageState {
  return shown ? { ...START_STATE, importRequest: { file: shown.file, shown } } : START_STATE;
}

/** What the rules need of the vault session (read when the request arrives) and of this build. */
export interface SessionView {
  noVault: boolean;
  isLocked: boolean;
  /** The build has an import sheet, or a receive sheet, to open. */
  hasImportSheet: boolean;
  hasReceiveSheet: boolean;
}

export type DesktopPageAction =
  | { type: 'import'; file: PickedFileInfo | null; session: SessionView }
  | { type: 'receive'; session: SessionView }
  | { type: 'hostFile'; file: PickedFileInfo | null; refusal: string | null; session: SessionView }
  | { type: 'openSettings' }
  | { type: 'closeSettings' }
  | { type: 'closeImport' }
  | { type: 'closeReceive' }
  | { type: 'clearMessage' };

function importRequest(state: DesktopPageState, file: PickedFileInfo | null, session: SessionView): DesktopPageState {
  if (session.noVault) return file ? { ...state, droppedFile: file } : state;
  if (session.isLocked && state.importRequest === null) {
    return { ...state, message: { kind: 'unlockFirstToImport' } };
  }
  if (state.receiveOpen || !session.hasImportSheet) return state;
  // A new record every time: an open import sheet starts over with the new file.
  return { ...state, settingsOpen: false, importRequest: { file } };
}

function receiveRequest(state: DesktopPageState, session: SessionView): DesktopPageState {
  if (state.importRequest !== null || state.receiveOpen) return state;
  if (!session.noVault && session.isLocked) return { ...state, message: { kind: 'unlockFirstToReceive' } };
  if (!session.hasReceiveSheet) return state;
  return { ...state, settingsOpen: false, receiveOpen: true };
}

export function desktopPageReducer(state: DesktopPageState, action: DesktopPageAction): DesktopPageState {
  switch (action.type) {
    case 'import':
      return importRequest(state, action.file, action.session);
    case 'receive':
      return receiveRequest(state, action.session);
    case 'hostFile':
      if (action.file) return importRequest(state, action.file, action.session);
      return action.refusal === null ? state : { ...state, message: { kind: 'hostText', text: action.refusal } };
    case 'openSettings':
      return state.settingsOpen ? state : { ...state, settingsOpen: true };
    case 'closeSettings':
      return { ...state, settingsOpen: false };
    case 'closeImport':
      return { ...state, importRequest: null };
    case 'closeReceive':
      return { ...state, receiveOpen: false };
    case 'clearMessage':
      return { ...state, message: null };
  }
}

/** True while a sheet, dialog or prompt covers the main content. */
export function isCovered(state: DesktopPageState, updatePromptShown: boolean): boolean {
  return state.settingsOpen || state.importRequest !== null || state.receiveOpen || state.message !== null || updatePromptShown;
}

export type MainContent = 'loading' | 'setup' | 'unlock' | 'browser';

/** The main content for the vault session, first match wins. */
export function mainContent(session: { isLoading: boolean; noVault: boolean; isLocked: boolean }): MainContent {
  if (session.isLoading) return 'loading';
  if (session.noVault) return 'setup';
  if (session.isLocked) return 'unlock';
  return 'browser';
}

/** The address the page must replace the current one with, or none when it is on the desktop page. */
export function routeFixup(pathname: string): string | null {
  const first = pathname.split('/').filter((part) => part !== '')[0];
  return first === 'desktop' ? null : '/desktop';
}

export type MenuEffect =
  { kind: 'page'; action: 'import' | 'receive' | 'openSettings' } | { kind: 'webPage'; path: string } | { kind: 'checkUpdates' };

const GUIDE = (name: string): MenuEffect => ({ kind: 'webPage', path: `/guides/${name}` });

/** What the desktop page does for a menu id in every state; ids the browser answers are absent. */
export const PAGE_MENU: Readonly<Record<string, MenuEffect>> = Object.freeze({
  import: { kind: 'page', action: 'import' },
  receive: { kind: 'page', action: 'receive' },
  settings: { kind: 'page', action: 'openSettings' },
  guides: { kind: 'webPage', path: '/guides/' },
  'guide-install': GUIDE('install-corvinhall-desktop'),
  'guide-remove': GUIDE('remove-corvinhall-desktop'),
  'guide-windows': GUIDE('windows-protected-your-pc'),
  limits: { kind: 'webPage', path: '/limits' },
  updates: { kind: 'checkUpdates' },
});
