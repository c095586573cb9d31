// The master password, the wrong-password lockout and why the vault locked.

import { useEffect, useRef, useState } from 'preact/hooks';
import { InvalidPasswordError, VaultLockedError } from '../../crypto/errors';
import { BrandMark } from '../../theme/BrandMark';
import { Button } from '../../theme/Button';
import { ChoiceGroup } from '../../theme/ChoiceGroup';
import { desktopType, useDesktopPalette } from '../../theme/palette';
import { textStyle } from '../../ui/style';
import { useFollowed } from '../../ui/useFollowed';
import { Text } from '../../ui/Text';
import { View } from '../../ui/View';
import { getLockCause, setLockCause, subscribeLockCause } from '../session/lockCause';
import { usePageLeaving } from '../session/pageLeaving';
import {
  afterWrongPassword,
  boundedLockout,
  isLockedOut,
  loadLockout,
  lockoutSecondsLeft,
  saveLockout,
  type LockoutRecord,
} from '../session/lockout';
import { useVault } from '../session/VaultProvider';
import { CardAlert } from '../setup/CardAlert';
import { CenteredCard } from '../setup/CenteredCard';
import { PasswordField } from '../setup/PasswordField';
import { DESKTOP_COPY } from '../texts';
import { textStart } from '../../lib/textStart';

const TICK_MS = 500;

/** The stored record as it may be enforced now; a stretched wait is cut and stored back. */
function enforcedLockout(): LockoutRecord {
  const stored = loadLockout();
  const bounded = boundedLockout(stored, Date.now());
  if (bounded !== stored) saveLockout(bounded);
  return bounded;
}

export function UnlockScreen() {
  const { vault, vaults, switchVault, unlockWithPassword } = useVault();
  const p = useDesktopPalette();
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [lockout, setLockout] = useState<LockoutRecord>(enforcedLockout);
  const [now, setNow] = useState(() => Date.now());
  const cause = useFollowed(getLockCause, subscribeLockCause);
  // Two presses in one frame start one unlock.
  const running = useRef(false);

  const lockedOut = isLockedOut(lockout, now);
  // After a lock, until the fresh page shows: drawn as taking no typing, as it takes none.
  const leaving = usePageLeaving();
  useEffect(() => {
    if (!lockedOut) return;
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, [lockedOut]);

  const submit = async () => {
    if (running.current || password === '' || isLockedOut(lockout, Date.now())) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      await unlockWithPassword(password);
      setPassword('');
      setLockCause(null);
      saveLockout(null);
    } catch (e) {
      if (e instanceof InvalidPasswordError) {
        const at = Date.now();
        const next = afterWrongPassword(lockout, at);
        saveLockout(next);
        setLockout(next);
        setNow(at);
        setPassword('');
        setError(next.until !== null ? null : DESKTOP_COPY.unlock.wrong(3 - next.attempts));
      } else if (e instanceof VaultLockedError) {
        // A lock arrived while unlocking and won; its cause is shown above.
        setPassword('');
      } else {
        setError(DESKTOP_COPY.unlock.failed);
      }
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const alert = lockedOut ? DESKTOP_COPY.unlock.lockedOut(lockoutSecondsLeft(lockout, now)) : error;
  return (
    <CenteredCard>
      <BrandMark size={44} />
      <Text
        accessibilityRole="header"
        accessibilityLevel={1}
        style={[textStyle(desktopType.title), { color: p.text, marginTop: 16, marginBottom: 18 }]}
      >
        {vault ? textStart(vault.name) : DESKTOP_COPY.unlock.title}
      </Text>
      {cause !== null && (
        <Text
          accessibilityRole="alert"
          testID="lock-cause"
          style={[textStyle(desktopType.value), { color: p.textMuted, marginTop: -8, marginBottom: 16 }]}
        >
          {DESKTOP_COPY.unlock.lockedBecause[cause]}
        </Text>
      )}
      {vaults.length > 1 && (
        <View style={{ marginBottom: 6 }}>
          <ChoiceGroup
            name="Vault"
            choices={vaults.map((v) => ({ key: v.id, label: v.name }))}
            selected={vault?.id ?? null}
            onChoose={(id) => void switchVault(id)}
          />
        </View>
      )}
      <PasswordField
        label={DESKTOP_COPY.unlock.passwordLabel}
        value={password}
        onChangeText={setPassword}
        onSubmitEditing={() => void submit()}
        editable={!lockedOut && !leaving}
      />
      <Button
        title={DESKTOP_COPY.unlock.button}
        icon="lock-open-outline"
        loading={busy}
        disabled={busy || password === '' || lockedOut || leaving}
        onPress={() => void submit()}
      />
      {alert !== null && <CardAlert testID="unlock-error">{alert}</CardAlert>}
      <Text style={[textStyle(desktopType.value), { color: p.textMuted, marginTop: 18 }]}>{DESKTOP_COPY.unlock.forgot}</Text>
    </CenteredCard>
  );
}
