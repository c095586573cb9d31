import { DESKTOP_COPY } from '../texts';
import { importErrorText } from '../importSheet/importErrorText';

/** The import sheet's sentence for a failed pick or restore, with the setup screen's own general failure. */
export function setupErrorText(error: unknown): string {
  const text = importErrorText(error);
  return text === DESKTOP_COPY.importSheet.failed ? DESKTOP_COPY.setup.failed : text;
}

/** The sentence for a vault that did not open from a sync folder. */
export function folderErrorText(error: unknown): string {
  const code = error !== null && typeof error === 'object' ? (error as { code?: unknown }).code : undefined;
  if (code === 'wrong_password') return DESKTOP_COPY.sync.wrongPassword;
  if (code === 'needs_update') return DESKTOP_COPY.sync.problems.needs_update;
  if (code === 'tampered') return DESKTOP_COPY.sync.problems.tampered;
  return DESKTOP_COPY.setup.failed;
}
