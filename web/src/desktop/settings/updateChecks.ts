import { writeStored } from '../session/storage';

export const UPDATE_CHECKS_KEY = 'desktop_update_checks';

/** Whether the page checks for updates by itself; none until the user was asked. */
export type UpdateChecks = 'on' | 'off' | null;

export function parseUpdateChecks(stored: string | null): UpdateChecks {
  return stored === 'on' || stored === 'off' ? stored : null;
}

/** A storage that cannot be read counts as "off", so the question is not asked on every start. */
export function loadUpdateChecks(): UpdateChecks {
  let stored: string | null;
  try {
    stored = window.localStorage.getItem(UPDATE_CHECKS_KEY);
  } catch {
    return 'off';
  }
  return parseUpdateChecks(stored);
}

export function saveUpdateChecks(value: 'on' | 'off'): void {
  writeStored(UPDATE_CHECKS_KEY, value);
}
