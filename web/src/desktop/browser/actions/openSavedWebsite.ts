import { callCommand } from '../../../bridge/commands';
import { openableUrl } from '../model';

/** Opens a saved address in the default browser; false when it is not a web address or the host refused. */
export async function openSavedWebsite(text: unknown): Promise<boolean> {
  const url = openableUrl(text);
  if (url === null) return false;
  try {
    await callCommand('open_saved_website', { url });
    return true;
  } catch {
    return false;
  }
}
