// The first screen on a computer with no vault copy: restore one from a phone
// backup, receive one from the phone, or open one from a sync folder.

import { BrandMark } from '../../theme/BrandMark';
import { Button } from '../../theme/Button';
import { desktopType, useDesktopPalette } from '../../theme/palette';
import { useTheme } from '../../theme/ThemeProvider';
import { Icon } from '../../ui/Icon';
import { textStyle } from '../../ui/style';
import { Text } from '../../ui/Text';
import { View } from '../../ui/View';
import { DESKTOP_COPY } from '../texts';
import { CardAlert } from './CardAlert';
import { CenteredCard } from './CenteredCard';
import { PasswordField } from './PasswordField';
import { useSetupFlow, type SetupFlowOptions } from './useSetupFlow';

export interface SetupScreenProps extends SetupFlowOptions {
  /** Opens the receive sheet; without it the receive entry is not shown. */
  onReceive?: () => void;
}

export function SetupScreen({ onRestored, droppedFile, onReceive, openVaultFromFolder }: SetupScreenProps) {
  const p = useDesktopPalette();
  const { isDark } = useTheme();
  const setup = useSetupFlow({ onRestored, droppedFile, openVaultFromFolder });

  const small = [textStyle(desktopType.value), { color: p.textMuted }];
  const restoreLabel = setup.progress
    ? DESKTOP_COPY.importSheet.importing(setup.progress.done, setup.progress.total)
    : setup.busy
      ? DESKTOP_COPY.setup.restoring
      : DESKTOP_COPY.setup.restoreButton;

  return (
    <CenteredCard>
      <BrandMark size={44} />
      <Text
        accessibilityRole="header"
        accessibilityLevel={1}
        style={[textStyle(desktopType.title), { color: p.text, marginTop: 16, marginBottom: 16 }]}
      >
        {DESKTOP_COPY.setup.title}
      </Text>
      <View
        style={{
          flexDirection: 'row',
          alignItems: 'flex-start',
          borderLeft: `3px solid ${p.accent}`,
          borderRadius: 8,
          padding: 12,
          marginBottom: 14,
          backgroundColor: isDark ? 'rgba(212,163,90,0.10)' : 'rgba(212,163,90,0.12)',
        }}
      >
        <Icon name="shield-checkmark-outline" size={18} color={isDark ? p.accent : p.primary} />
        <Text style={[textStyle(desktopType.value), { color: p.text, marginLeft: 10, flex: 1 }]}>{DESKTOP_COPY.setup.trust}</Text>
      </View>
      <Text style={[...small, { marginBottom: 20 }]}>{DESKTOP_COPY.setup.howItWorks}</Text>

      {setup.file === null ? (
        <View>
          <Button title={DESKTOP_COPY.setup.restoreButton} icon="phone-portrait-outline" onPress={() => void setup.pick()} />
          <Text style={[...small, { marginTop: 12 }]}>{DESKTOP_COPY.setup.pickHint}</Text>
          {onReceive && (
            <View>
              <Button
                title={DESKTOP_COPY.setup.receiveButton}
                icon="qr-code-outline"
                variant="outline"
                onPress={onReceive}
                style={{ marginTop: 20 }}
              />
              <Text style={[...small, { marginTop: 12 }]}>{DESKTOP_COPY.setup.receiveHint}</Text>
            </View>
          )}
          {openVaultFromFolder && (
            <View style={{ marginTop: 20 }}>
              {setup.folderMode ? (
                <View>
                  <PasswordField
                    label={DESKTOP_COPY.sync.masterPasswordLabel}
                    value={setup.folderPassword}
                    onChangeText={setup.setFolderPassword}
                    onSubmitEditing={() => void setup.openFromFolder()}
                  />
                  <Button
                    title={DESKTOP_COPY.sync.chooseFolder}
                    icon="folder-open-outline"
                    loading={setup.busy}
                    disabled={setup.busy || setup.folderPassword === ''}
                    onPress={() => void setup.openFromFolder()}
                  />
                </View>
              ) : (
                <Button
                  title={DESKTOP_COPY.sync.openFromFolder}
                  icon="folder-open-outline"
                  variant="outline"
                  onPress={setup.showFolder}
                />
              )}
              <Text style={[...small, { marginTop: 12 }]}>{DESKTOP_COPY.sync.openFromFolderHint}</Text>
            </View>
          )}
        </View>
      ) : (
        <View>
          <View
            style={{
              flexDirection: 'row',
              alignItems: 'center',
              height: 40,
              borderWidth: 1,
              borderStyle: 'solid',
              borderColor: p.border,
              borderRadius: 8,
              backgroundColor: p.background,
              paddingLeft: 12,
              paddingRight: 12,
              marginBottom: 14,
            }}
          >
            <Icon name="document-lock-outline" size={18} color={p.textMuted} />
            <Text
              numberOfLines={1}
              testID="chosen-file"
              style={[textStyle(desktopType.row), { color: p.text, marginLeft: 8, flex: 1 }]}
            >
              {setup.file.name}
            </Text>
          </View>
          <PasswordField
            label={DESKTOP_COPY.setup.passphraseLabel}
            accessibilityHint={DESKTOP_COPY.setup.passphraseHint}
            value={setup.passphrase}
            onChangeText={setup.setPassphrase}
            onSubmitEditing={() => void setup.restore()}
          />
          <Text style={[...small, { marginTop: -8, marginBottom: 16 }]}>{DESKTOP_COPY.setup.passphraseHint}</Text>
          <Button
            title={restoreLabel}
            loading={setup.busy}
            disabled={setup.busy || setup.passphrase === ''}
            onPress={() => void setup.restore()}
          />
          <Button
            title={DESKTOP_COPY.setup.chooseAnother}
            variant="outline"
            disabled={setup.busy}
            onPress={() => void setup.pick()}
            style={{ marginTop: 10 }}
          />
        </View>
      )}
      {setup.error !== null && <CardAlert testID="setup-error">{setup.error}</CardAlert>}
    </CenteredCard>
  );
}
