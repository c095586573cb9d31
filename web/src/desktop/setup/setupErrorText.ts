import { DESKTOP_COPY } from '../texts';
import { importErrorText } from '../importSheet/importErrorText';

/** The import sheet's sentence for a failed pick or restore, with the setup screen's own general failure. */
export function setupErrorText(error: unknown): string {
  const text = importErrorText(error);
  return text === DESKTOP_COPY.importSheet.failed ? DESKTOP_COPY.setup.failed : text;
}
