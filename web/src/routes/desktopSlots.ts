// The screens built elsewhere, plugged into the frame. Each line names one
// component (or operation); null leaves its slot empty. See desktop/slots.ts
// for the props each one receives.

import { ImportSheet } from '../desktop/importSheet/ImportSheet';
import { ReceiveSheet } from '../desktop/receive/ReceiveSheet';
import type { DesktopSlots } from '../desktop/slots';

export const DESKTOP_SLOTS: DesktopSlots = {
  VaultBrowser: null,

  ImportSheet,

  ReceiveSheet,

  openVaultFromFolder: null,
};
