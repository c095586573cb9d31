// The screens built elsewhere, plugged into the frame. Each line names one
// component (or operation); null leaves its slot empty. See desktop/slots.ts
// for the props each one receives.

import type { DesktopSlots } from '../desktop/slots';

export const DESKTOP_SLOTS: DesktopSlots = {
  VaultBrowser: null,

  ImportSheet: null,

  ReceiveSheet: null,

  openVaultFromFolder: null,
};
