// The screens built elsewhere, plugged into the frame. Each line names one
// component (or operation); null leaves its slot empty. See desktop/slots.ts
// for the props each one receives.

import { VaultBrowser } from '../desktop/browser';
import { ImportSheet } from '../desktop/importSheet/ImportSheet';
import { ReceiveSheet } from '../desktop/receive/ReceiveSheet';
import type { DesktopSlots } from '../desktop/slots';
import { SyncedVaultBrowser } from '../desktop/sync/SyncedVaultBrowser';
import { openDesktopVaultFromFolder } from '../sync/folderSync';

export const DESKTOP_SLOTS: DesktopSlots = {
  VaultBrowser: SyncedVaultBrowser,

  ImportSheet,

  ReceiveSheet,

  openVaultFromFolder: (masterPassword) => openDesktopVaultFromFolder(masterPassword),
};
