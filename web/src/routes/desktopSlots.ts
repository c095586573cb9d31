// The screens built elsewhere, plugged into the frame. Each line names one
// component (or operation); null leaves its slot empty. See desktop/slots.ts
// for the props each one receives. Each is a piece of the page of its own, so
// the first screen loads without them.

import type { DesktopSlots } from '../desktop/slots';
import { lazyComponent } from './lazyComponent';

const SyncedVaultBrowser = lazyComponent(() => import('../desktop/sync/SyncedVaultBrowser').then((m) => m.SyncedVaultBrowser));

export const DESKTOP_SLOTS: DesktopSlots = {
  VaultBrowser: SyncedVaultBrowser,

  ImportSheet: lazyComponent(() => import('../desktop/importSheet/ImportSheet').then((m) => m.ImportSheet)),

  ReceiveSheet: lazyComponent(() => import('../desktop/receive/ReceiveSheet').then((m) => m.ReceiveSheet)),

  openVaultFromFolder: async (masterPassword) => (await import('../sync/folderSync')).openDesktopVaultFromFolder(masterPassword),

  preloadVaultBrowser: () => void SyncedVaultBrowser.preload().catch(() => undefined),
};
