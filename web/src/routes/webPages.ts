import { callCommand } from '../bridge/commands';
import { WEBSITE_HOST } from '../generated/config';

/** Opens a page of the product's web site in the default browser; a failure shows nothing. */
export function openWebPage(path: string): void {
  callCommand('open_saved_website', { url: `https://${WEBSITE_HOST}${path}` }).catch(() => undefined);
}
