import { useRef, useState } from 'preact/hooks';
import type { ComponentChild } from 'preact';
import type { DirectSyncSession } from '../../directSync/session';
import { useLatest } from '../../ui/useLatest';
import { PhoneSyncSheet } from './PhoneSyncSheet';
import type { DesktopSyncOutcome } from './phoneSync';

export interface PhoneResult {
  outcome: DesktopSyncOutcome;
  /** New with every result, so that a repeated outcome still counts. */
  key: number;
}

export interface PhoneSyncPlacement {
  /** The open sheet, for the browser's own sheet slot; null while closed. */
  sheet: ComponentChild;
  /** What the sync bar's phone link calls. */
  openPhoneSync: () => void;
  /** The latest result for the sync bar. */
  phoneResult: PhoneResult | null;
}

/**
 * The phone sync sheet in the vault browser: opened from the sync bar, its
 * results handed back to the bar. A changed master password leaves the bar
 * waiting for the new one, but items the sync committed are already in the
 * vault, so the list reloads for them at once.
 */
export function usePhoneSyncPlacement(options: {
  vaultId: string | null;
  locked: boolean;
  reload: () => void;
  start?: (vaultId: string) => DirectSyncSession;
}): PhoneSyncPlacement {
  const [open, setOpen] = useState(false);
  const [phoneResult, setPhoneResult] = useState<PhoneResult | null>(null);
  const lastKey = useRef(0);
  const reload = useLatest(options.reload);

  const onResult = (outcome: DesktopSyncOutcome) => {
    lastKey.current = Math.max(Date.now(), lastKey.current + 1);
    setPhoneResult({ outcome, key: lastKey.current });
    if (!outcome.ok && outcome.problem === 'password_changed' && outcome.changed > 0) reload.current();
  };

  const sheet =
    open && options.vaultId ? (
      <PhoneSyncSheet
        vaultId={options.vaultId}
        locked={options.locked}
        onResult={onResult}
        onClose={() => setOpen(false)}
        {...(options.start ? { start: options.start } : {})}
      />
    ) : null;

  return { sheet, openPhoneSync: () => setOpen(true), phoneResult };
}
