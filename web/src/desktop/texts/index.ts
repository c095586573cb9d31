import { deepFreeze } from '../../lib/deepFreeze';
import { SINGLE_ENTRIES } from './general';
import { IMPORT_SHEET } from './importSheet';
import { PHONE_SYNC } from './phoneSync';
import { RECEIVE_SHEET } from './receiveSheet';
import { SETTINGS_SHEET, SETUP, UNLOCK, VIEWER } from './screens';
import { SYNC } from './sync';
import type { DesktopCopy } from './types';
import { UPDATES } from './updates';

export type * from './types';

/** Every sentence, label and message of the desktop screens, grouped by screen. */
export const DESKTOP_COPY: DesktopCopy = deepFreeze({
  ...SINGLE_ENTRIES,
  setup: SETUP,
  unlock: UNLOCK,
  viewer: VIEWER,
  settingsSheet: SETTINGS_SHEET,
  importSheet: IMPORT_SHEET,
  receiveSheet: RECEIVE_SHEET,
  phoneSync: PHONE_SYNC,
  sync: SYNC,
  updates: UPDATES,
});
