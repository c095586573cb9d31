import { render } from 'preact';
import { App } from './App';
import { startRestoringLockCause } from './desktop/session/lockCause';
import { startVaultObjectUrlRegistry } from './desktop/session/objectUrls';
import { startVaultListRead } from './desktop/session/vaultList';

// How long the page waits for what decides its first screen before it draws a spinner instead.
const FIRST_SCREEN_WAIT_MS = 150;

startVaultObjectUrlRegistry();
const root = document.getElementById('root');
if (root) {
  // The host answers while nothing else runs here, and the first frame is the screen itself.
  const decided = Promise.all([startVaultListRead(), startRestoringLockCause()]);
  const slow = new Promise((resolve) => setTimeout(resolve, FIRST_SCREEN_WAIT_MS));
  void Promise.race([decided, slow]).then(() => render(<App />, root));
}
