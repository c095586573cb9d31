// An import's result goes with the fresh page that keeps its vault current, which shows it; whenever the
// page goes another way, or stays, this page shows it.

import { atFreshPage } from './freshPageSequence';
import { keepImportForFreshPage, type ImportShown } from './keptVault';

/** Registers the result with every fresh page from now until the answered removal is called. */
export function importResultAtFreshPage(result: ImportShown, showHere: () => void): () => void {
  return atFreshPage({
    leave: (keptVaultId) => (keptVaultId === result.vaultId ? keepImportForFreshPage(result) : showHere()),
    stay: showHere,
  });
}
