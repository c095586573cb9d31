import { useEffect, useRef, useState } from 'preact/hooks';
import { shellVersion } from '../../bridge/hostCommands';
import { Overlay } from '../../theme/Overlay';
import { desktopType, useDesktopPalette } from '../../theme/palette';
import { SheetTitle } from '../../theme/SheetTitle';
import { SmallButton } from '../../theme/SmallButton';
import { useTheme } from '../../theme/ThemeProvider';
import type { ColorSchemePreference } from '../../theme/tokens';
import { useDialogFocus } from '../../theme/useDialogFocus';
import { textStyle, type Style } from '../../ui/style';
import { Text } from '../../ui/Text';
import { View } from '../../ui/View';
import { AUTO_LOCK_OPTIONS, getAutoLockTimeout, setAutoLockTimeout } from '../session/autoLock';
import { useVault } from '../session/VaultProvider';
import { DESKTOP_COPY } from '../texts';
import { textStart } from '../../lib/textStart';
import { saveAppearance } from './appearance';
import { ChoiceGroup } from '../../theme/ChoiceGroup';
import { restoredDate } from './restoredDate';
import type { UpdateChecks } from './updateChecks';

export interface SettingsSheetProps {
  onClose: () => void;
  updateChecks?: UpdateChecks;
  onUpdateChecks?: (value: 'on' | 'off') => void;
}

const S = DESKTOP_COPY.settingsSheet;

const APPEARANCE_CHOICES = [
  { key: 'system', label: S.matchSystem },
  { key: 'light', label: S.light },
  { key: 'dark', label: S.dark },
] as const;

const AUTO_LOCK_CHOICES = AUTO_LOCK_OPTIONS.map((o) => ({ key: String(o.value), label: o.label }));

const UPDATE_CHOICES = [
  { key: 'on', label: DESKTOP_COPY.updates.settingOn },
  { key: 'off', label: DESKTOP_COPY.updates.settingOff },
] as const;

/** Reads what it shows when it opens; every choice is stored at once, so closing saves nothing. */
export function SettingsSheet({ onClose, updateChecks = null, onUpdateChecks }: SettingsSheetProps) {
  const p = useDesktopPalette();
  const { colorSchemePreference, setColorSchemePreference, typography } = useTheme();
  const { vaults } = useVault();
  const [autoLock, setAutoLock] = useState<string | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const sheet = useRef<HTMLDivElement>(null);
  useDialogFocus(sheet, '[role="radio"][aria-checked="true"]');

  useEffect(() => {
    let live = true;
    getAutoLockTimeout().then(
      (ms) => live && setAutoLock(String(ms)),
      () => undefined,
    );
    shellVersion().then(
      (v) => live && typeof v === 'string' && setVersion(v),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const chooseAppearance = (preference: ColorSchemePreference) => {
    setColorSchemePreference(preference);
    saveAppearance(preference);
  };
  const chooseAutoLock = (key: string) => {
    setAutoLock(key);
    void setAutoLockTimeout(Number(key)).catch(() => undefined);
  };

  // Pressing the setting already in force is no choice: "on" again would contact the update
  // host again. "Don't check" shown for a setting not yet made is a choice, and is stored.
  const chooseUpdateChecks = (key: 'on' | 'off') => {
    if (key !== updateChecks) onUpdateChecks?.(key);
  };

  const small: Style[] = [textStyle(typography.caption), { color: p.textMuted }];
  const section = (label: string) => (
    <Text
      accessibilityRole="header"
      accessibilityLevel={3}
      selectable={false}
      style={[textStyle(desktopType.label), { color: p.textMuted, textTransform: 'uppercase', marginTop: 16, marginBottom: 8 }]}
    >
      {label}
    </Text>
  );

  return (
    <Overlay
      level={30}
      scrimLabel={S.done}
      onScrimPress={onClose}
      width={460}
      role="dialog"
      label={DESKTOP_COPY.settings}
      panelRef={sheet}
    >
      <SheetTitle marginBottom={6}>{DESKTOP_COPY.settings}</SheetTitle>

      {section(S.appearance)}
      <ChoiceGroup
        name={S.appearance}
        choices={APPEARANCE_CHOICES}
        selected={colorSchemePreference}
        onChoose={chooseAppearance}
      />

      {section(S.autoLock)}
      <ChoiceGroup name={S.autoLock} choices={AUTO_LOCK_CHOICES} selected={autoLock} onChoose={chooseAutoLock} />
      <Text style={[...small, { marginTop: 8 }]}>{S.alsoLocks}</Text>
      <Text style={[...small, { marginTop: 4 }]}>{S.captureLimit}</Text>

      {section(DESKTOP_COPY.updates.setting)}
      <ChoiceGroup
        name={DESKTOP_COPY.updates.setting}
        choices={UPDATE_CHOICES}
        selected={updateChecks ?? 'off'}
        onChoose={chooseUpdateChecks}
      />
      <Text style={small}>{DESKTOP_COPY.updates.settingHint}</Text>

      {section(S.aboutCopy)}
      {vaults.map((v) => {
        const date = restoredDate(v.createdAt);
        return (
          <Text key={v.id} style={[textStyle(desktopType.value), { color: p.text }]}>
            {date === null ? textStart(v.name) : S.restoredOn(textStart(v.name), date)}
          </Text>
        );
      })}
      {version !== null && <Text style={[...small, { marginTop: 4 }]}>{S.version(version)}</Text>}
      <Text style={[...small, { marginTop: 10 }]}>{DESKTOP_COPY.readOnly}</Text>

      <View style={{ flexDirection: 'row', justifyContent: 'flex-end', marginTop: 18 }}>
        <SmallButton label={S.done} primary onPress={onClose} />
      </View>
    </Overlay>
  );
}
