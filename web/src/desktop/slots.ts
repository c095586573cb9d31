// Where the screens built elsewhere plug into the frame. The desktop page
// renders each filled slot with the props below; a slot left empty renders
// nothing (and the setup screen hides the entry that needs it).
//
// To fill a slot, set it in DESKTOP_SLOTS in routes/desktopSlots.ts.

import type { ComponentType } from 'preact';
import type { PickedFileInfo } from '../bridge/fileLayer';
import type { ImportShown, ShowImported } from './session/keptVault';

/** The main content once the vault is unlocked. */
export interface VaultBrowserProps {
  onOpenSettings: () => void;
  /** A sheet, dialog or prompt covers the browser (its content is inert then). */
  covered: boolean;
}

export interface ImportSheetProps {
  /** The file to start with; none: the sheet starts by offering to choose one. Each new request hands a new
   * record, so a sheet that is open watches this prop and starts over with it. */
  initialFile: PickedFileInfo | null;
  /** The result of an import made on the page before a fresh one: the sheet opens on it. */
  shown?: ImportShown;
  locked: boolean;
  onImported: ShowImported;
  onClose: () => void;
}

export interface ReceiveSheetProps {
  locked: boolean;
  onImported: ShowImported;
  onClose: () => void;
}

export type OpenFromFolderResult = { status: 'cancelled' } | { status: 'empty' } | { status: 'opened'; vaultId: string };

export interface DesktopSlots {
  VaultBrowser: ComponentType<VaultBrowserProps> | null;
  ImportSheet: ComponentType<ImportSheetProps> | null;
  ReceiveSheet: ComponentType<ReceiveSheetProps> | null;
  /** Asks for a sync folder and opens the vault in it; fails with an error carrying a `code`. */
  openVaultFromFolder: ((masterPassword: string) => Promise<OpenFromFolderResult>) | null;
  /** Loads the vault browser's code ahead of need; the page calls it once the unlock screen is drawn. */
  preloadVaultBrowser?: () => void;
}
