import { useState } from 'preact/hooks';
import { Icon } from '../ui/Icon';
import { Pressable } from '../ui/Pressable';
import { textStyle } from '../ui/style';
import { Text } from '../ui/Text';
import { TextField, type TextFieldProps } from '../ui/TextField';
import { View } from '../ui/View';
import { DISABLED_OPACITY, focusRing, webPressStyle } from './interaction';
import { useDesktopPalette } from './palette';
import { useTheme } from './ThemeProvider';

export interface InputProps extends Omit<TextFieldProps, 'style' | 'placeholderTextColor'> {
  label?: string;
}

/** A labelled field; with `secureTextEntry` it starts masked and has a reveal toggle. */
export function Input({ label, secureTextEntry = false, accessibilityLabel, onFocus, onBlur, ...field }: InputProps) {
  const { colors, radii, spacing, typography } = useTheme();
  const palette = useDesktopPalette();
  const [focused, setFocused] = useState(false);
  const [masked, setMasked] = useState(true);
  // A field that takes no typing looks disabled, also while it keeps the focus.
  const disabled = field.editable === false;
  return (
    <View style={{ marginBottom: 16 }}>
      {label !== undefined && (
        <Text
          selectable={false}
          style={[textStyle(typography.bodySmall), { fontWeight: 500, color: colors.textMuted, marginBottom: spacing.xs }]}
        >
          {label}
        </Text>
      )}
      <View
        style={{
          flexDirection: 'row',
          alignItems: 'center',
          minHeight: 48,
          borderWidth: 1.5,
          borderStyle: 'solid',
          borderRadius: radii.md,
          borderColor: focused && !disabled ? colors.accent : colors.border,
          backgroundColor: colors.surface,
          paddingLeft: 12,
          paddingRight: 12,
          opacity: disabled ? DISABLED_OPACITY : 1,
        }}
      >
        <TextField
          {...field}
          secureTextEntry={secureTextEntry && masked}
          autoComplete={secureTextEntry ? 'off' : field.autoComplete}
          // A secret is never handed to the spell checker, also while it is shown.
          autoCorrect={secureTextEntry ? false : field.autoCorrect}
          spellCheck={secureTextEntry ? false : field.spellCheck}
          accessibilityLabel={accessibilityLabel ?? label}
          placeholderTextColor={colors.textMuted}
          onFocus={() => {
            setFocused(true);
            onFocus?.();
          }}
          onBlur={() => {
            setFocused(false);
            onBlur?.();
          }}
          style={[
            textStyle(typography.body),
            { flex: 1, color: colors.text, paddingTop: 12, paddingBottom: 12, cursor: disabled ? 'default' : 'text' },
          ]}
        />
        {secureTextEntry && (
          <Pressable
            onPress={() => setMasked((m) => !m)}
            accessibilityLabel={masked ? 'Show password' : 'Hide password'}
            accessibilityHint={masked ? 'Double tap to reveal the password' : 'Double tap to hide the password'}
            style={webPressStyle(({ focused: ringed }) => [
              { padding: 12, margin: -12, marginLeft: 0, borderRadius: radii.sm, outline: 'none' },
              ringed && focusRing(palette.focusRing, -4),
            ])}
          >
            <Icon name={masked ? 'eye-off-outline' : 'eye-outline'} size={20} color={colors.textMuted} />
          </Pressable>
        )}
      </View>
    </View>
  );
}
