import { clipboardClearIfOurs, clipboardWriteSecret } from '../../../bridge/hostCommands';
import { onDEKWiped } from '../../../crypto/dekHolder';

export const CLIPBOARD_CLEAR_MS = 30000;

let clearTimer: ReturnType<typeof setTimeout> | null = null;
let wipeListening = false;

function clearIfOurs(): void {
  try {
    clipboardClearIfOurs().catch(() => undefined);
  } catch {
    // The clear is best effort; the host clears on exit too.
  }
}

function cancelTimer(): void {
  if (clearTimer !== null) {
    clearTimeout(clearTimer);
    clearTimer = null;
  }
}

/** Puts a value on the clipboard through the host; it is cleared 30 s later if still ours. */
export async function copySecretDesktop(text: string): Promise<boolean> {
  if (!wipeListening) {
    wipeListening = true;
    onDEKWiped(() => {
      cancelTimer();
      clearIfOurs();
    });
  }
  try {
    await clipboardWriteSecret(text);
  } catch {
    return false;
  }
  cancelTimer();
  clearTimer = setTimeout(() => {
    clearTimer = null;
    clearIfOurs();
  }, CLIPBOARD_CLEAR_MS);
  return true;
}
