import type { ColorSchemePreference } from '../../theme/tokens';
import { readStored, writeStored } from '../session/storage';

export const DESKTOP_APPEARANCE_KEY = 'corvinhall_desktop_appearance';

/** "light" or "dark" exactly as stored; anything else follows the system. */
export function parseAppearance(stored: string | null): ColorSchemePreference {
  return stored === 'light' || stored === 'dark' ? stored : 'system';
}

export function loadAppearance(): ColorSchemePreference {
  return parseAppearance(readStored(DESKTOP_APPEARANCE_KEY));
}

/** Following the system is the absence of a choice, so it removes the key. */
export function saveAppearance(preference: ColorSchemePreference): void {
  writeStored(DESKTOP_APPEARANCE_KEY, preference === 'system' ? null : preference);
}
