// The strip above the vault browser: how fresh this copy is, a folder sync or
// the phone sync on request, and the prompt for a password changed on the phone.

import { useState } from 'preact/hooks';
import { focusRing, SmallButton, useDesktopPalette, webPressStyle, type DesktopPalette } from '../../theme';
import { Icon, Pressable, Spinner, Text, TextField, View } from '../../ui';
import { DESKTOP_COPY } from '../texts';
import { StaleBanner } from './StaleBanner';
import { offersChooseAgain, updatedText } from './syncBarState';
import { useFolderSync, type FolderSyncOptions } from './useFolderSync';

export interface SyncBarProps extends FolderSyncOptions {
  onPhoneSync?: () => void;
}

const S = DESKTOP_COPY.sync;
const tint = (p: DesktopPalette) => `rgba(212,163,90,${p.isDark ? 0.1 : 0.12})`;

/** The bar's one row of controls and status. */
function barRow(p: DesktopPalette) {
  return {
    flexDirection: 'row',
    alignItems: 'center',
    flexWrap: 'wrap',
    gap: 12,
    padding: '8px 16px',
    borderBottom: `1px solid ${p.border}`,
  } as const;
}

export function SyncBar({ vaultId, onChanged, onPhoneSync, phoneResult }: SyncBarProps) {
  const p = useDesktopPalette();
  const { state, password, setPassword, folderSync, link, adoptPassword } = useFolderSync({ vaultId, onChanged, phoneResult });
  const { linked, busy, record, problem, pending, now } = state;
  if (linked === null) return null;

  const phoneLink = onPhoneSync && (
    <LinkRow
      icon="phone-portrait-outline"
      label={DESKTOP_COPY.phoneSync.open}
      hint={DESKTOP_COPY.phoneSync.openHint}
      disabled={busy}
      onPress={onPhoneSync}
    />
  );
  const prompt = pending && (
    <View style={{ padding: '10px 16px', gap: 8, borderBottom: `1px solid ${p.border}`, backgroundColor: tint(p) }}>
      <Text style={{ fontSize: 13, lineHeight: '18px', color: p.text }}>{S.passwordChanged}</Text>
      <View style={{ flexDirection: 'row', alignItems: 'center', gap: 8 }}>
        <PasswordField password={password} onChange={setPassword} onSubmit={() => void adoptPassword()} />
        <SmallButton label={S.usePassword} primary disabled={busy || password === ''} onPress={() => void adoptPassword()} />
      </View>
    </View>
  );

  if (!linked) {
    return (
      <View testID="sync-bar">
        <StaleBanner vaultId={vaultId} />
        <View style={barRow(p)}>
          <LinkRow
            icon="sync-outline"
            label={busy ? S.syncing : S.setUp}
            hint={S.setUpHint}
            disabled={busy}
            onPress={() => void link()}
          />
          {phoneLink}
          {problem !== null ? (
            <ProblemText text={problem} />
          ) : (
            record && (
              <Text accessibilityLiveRegion="polite" style={{ flex: 1, minWidth: 160, fontSize: 12, color: p.textMuted }}>
                {updatedText(record, now)}
              </Text>
            )
          )}
        </View>
        {prompt}
      </View>
    );
  }

  const main = busy ? S.syncing : (problem ?? (record ? updatedText(record, now) : S.notYet));
  const showsProblem = !busy && problem !== null;
  return (
    <View testID="sync-bar">
      <View style={{ ...barRow(p), backgroundColor: showsProblem ? tint(p) : undefined }}>
        <Icon
          name={showsProblem ? 'alert-circle-outline' : 'sync-outline'}
          size={18}
          color={showsProblem ? p.accent : p.textMuted}
        />
        <View style={{ flex: 1, minWidth: 200 }}>
          <Text
            accessibilityLiveRegion="polite"
            accessibilityRole={showsProblem ? 'alert' : undefined}
            style={{ fontSize: 13, lineHeight: '18px', fontWeight: 500, color: p.text }}
          >
            {main}
          </Text>
          <Text style={{ fontSize: 12, lineHeight: '16px', color: p.textMuted }}>{S.readOnly}</Text>
        </View>
        {showsProblem && offersChooseAgain(problem) && (
          <SmallButton label={S.chooseAgain} disabled={busy} onPress={() => void link()} />
        )}
        {phoneLink}
        <SyncButton busy={busy} disabled={busy || pending !== null} onPress={() => void folderSync()} />
      </View>
      {prompt}
    </View>
  );
}

function ProblemText({ text }: { text: string }) {
  const p = useDesktopPalette();
  return (
    <Text
      accessibilityRole="alert"
      style={{
        flex: 1,
        minWidth: 160,
        fontSize: 12,
        lineHeight: '16px',
        color: p.text,
        padding: '4px 8px',
        borderRadius: 6,
        backgroundColor: tint(p),
      }}
    >
      {text}
    </Text>
  );
}

interface LinkRowProps {
  icon: 'sync-outline' | 'phone-portrait-outline';
  label: string;
  hint: string;
  disabled: boolean;
  onPress: () => void;
}

function LinkRow({ icon, label, hint, disabled, onPress }: LinkRowProps) {
  const p = useDesktopPalette();
  const ink = p.isDark ? p.accent : p.primary;
  return (
    <Pressable
      onPress={disabled ? undefined : onPress}
      disabled={disabled}
      accessibilityLabel={label}
      accessibilityHint={hint}
      style={webPressStyle(({ hovered, focused }) => [
        {
          flexDirection: 'row',
          alignItems: 'center',
          gap: 6,
          height: 28,
          padding: '0 10px',
          borderRadius: 7,
          backgroundColor: tint(p),
          opacity: disabled ? 0.5 : hovered ? 0.85 : 1,
          outline: 'none',
        },
        focused && focusRing(p.focusRing, 1),
      ])}
    >
      <Icon name={icon} size={14} color={ink} />
      <Text selectable={false} numberOfLines={1} style={{ fontSize: 12, fontWeight: 600, lineHeight: '16px', color: ink }}>
        {label}
      </Text>
    </Pressable>
  );
}

function SyncButton({ busy, disabled, onPress }: { busy: boolean; disabled: boolean; onPress: () => void }) {
  const p = useDesktopPalette();
  return (
    <Pressable
      onPress={disabled ? undefined : onPress}
      disabled={disabled}
      accessibilityLabel={S.button}
      accessibilityState={{ busy }}
      style={webPressStyle(({ hovered, focused }) => [
        {
          flexDirection: 'row',
          alignItems: 'center',
          gap: 5,
          height: 28,
          padding: '0 12px',
          borderRadius: 7,
          border: `1px solid ${p.primary}`,
          backgroundColor: p.primary,
          opacity: disabled ? 0.5 : hovered ? 0.88 : 1,
          outline: 'none',
        },
        focused && focusRing(p.focusRing, 1),
      ])}
    >
      {busy ? <Spinner size={14} color={p.onPrimary} /> : <Icon name="sync-outline" size={14} color={p.onPrimary} />}
      <Text selectable={false} style={{ fontSize: 12, fontWeight: 600, lineHeight: '16px', color: p.onPrimary }}>
        {S.button}
      </Text>
    </Pressable>
  );
}

/** The new master password, typed where the bar asks for it; ringed while it has the focus, like every field. */
function PasswordField({
  password,
  onChange,
  onSubmit,
}: {
  password: string;
  onChange: (text: string) => void;
  onSubmit: () => void;
}) {
  const p = useDesktopPalette();
  const [focused, setFocused] = useState(false);
  return (
    <TextField
      value={password}
      onChangeText={onChange}
      onSubmitEditing={onSubmit}
      onFocus={() => setFocused(true)}
      onBlur={() => setFocused(false)}
      secureTextEntry
      autoFocus
      autoCapitalize="none"
      autoCorrect={false}
      spellCheck={false}
      accessibilityLabel={S.newPasswordLabel}
      placeholder={S.newPasswordLabel}
      placeholderTextColor={p.textMuted}
      style={[
        {
          flex: 1,
          maxWidth: 320,
          height: 28,
          padding: '0 8px',
          fontSize: 13,
          color: p.text,
          backgroundColor: p.fieldBg,
          border: `1px solid ${focused ? p.accent : p.border}`,
          borderRadius: 7,
        },
        focused && focusRing(p.focusRing, 1),
      ]}
    />
  );
}
