import { openSavedWebsite as openInBrowser } from '../../../bridge/hostCommands';
import { openableUrl } from '../model';

/** Opens a saved address in the default browser; false when it is not a web address or the host refused. */
export async function openSavedWebsite(text: unknown): Promise<boolean> {
  const address = openableUrl(text);
  if (address === null) return false;
  // The parsed form names the same host (checked by openableUrl) in ASCII, as the host's own check wants it.
  const url = new URL(address).href;
  try {
    await openInBrowser(url);
    return true;
  } catch {
    return false;
  }
}
