// The vault browser with the sync bar above its panes for the open vault.

import { useVault } from '../session';
import { VaultBrowser } from '../browser';
import type { VaultBrowserProps } from '../slots';
import { SyncBar } from './SyncBar';

export function SyncedVaultBrowser(props: VaultBrowserProps) {
  const { vault } = useVault();
  return (
    <VaultBrowser
      {...props}
      renderSyncBar={(reload) => (vault ? <SyncBar key={vault.id} vaultId={vault.id} onChanged={reload} /> : null)}
    />
  );
}
