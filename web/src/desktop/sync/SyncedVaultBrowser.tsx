// The vault browser with the sync bar above its panes for the open vault,
// and the phone sync sheet it opens.

import { useRef } from 'preact/hooks';
import { usePhoneSyncPlacement } from '../phoneSync/usePhoneSyncPlacement';
import { useVault } from '../session';
import { VaultBrowser } from '../browser';
import type { VaultBrowserProps } from '../slots';
import { SyncBar } from './SyncBar';

export function SyncedVaultBrowser(props: VaultBrowserProps) {
  const { vault, isLocked } = useVault();
  const reload = useRef<() => void>(() => undefined);
  const phone = usePhoneSyncPlacement({ vaultId: vault?.id ?? null, locked: isLocked, reload: () => reload.current() });
  return (
    <VaultBrowser
      {...props}
      sheet={phone.sheet}
      renderSyncBar={(r) => {
        reload.current = r;
        return vault ? (
          <SyncBar
            key={vault.id}
            vaultId={vault.id}
            onChanged={r}
            onPhoneSync={phone.openPhoneSync}
            {...(phone.phoneResult ? { phoneResult: phone.phoneResult } : {})}
          />
        ) : null;
      }}
    />
  );
}
