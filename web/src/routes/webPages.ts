import { openSavedWebsite } from '../bridge/hostCommands';
import { WEBSITE_HOST } from '../generated/config';

/** Opens a page of the product's web site in the default browser; a failure shows nothing. */
export function openWebPage(path: string): void {
  openSavedWebsite(`https://${WEBSITE_HOST}${path}`).catch(() => undefined);
}
