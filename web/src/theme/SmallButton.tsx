import { Icon, type IconName } from '../ui/Icon';
import { Pressable } from '../ui/Pressable';
import type { StyleProp } from '../ui/style';
import { Text } from '../ui/Text';
import { DISABLED_OPACITY, focusRing, webPressStyle } from './interaction';
import { useDesktopPalette } from './palette';

export interface SmallButtonProps {
  icon?: IconName;
  label: string;
  onPress?: () => void;
  primary?: boolean;
  disabled?: boolean;
  accessibilityLabel?: string;
  accessibilityHint?: string;
  autoFocus?: boolean;
  style?: StyleProp;
}

/** The compact button of panes, sheets and dialogs; without an action it is disabled. */
export function SmallButton({
  icon,
  label,
  onPress,
  primary = false,
  disabled = false,
  accessibilityLabel,
  accessibilityHint,
  autoFocus,
  style,
}: SmallButtonProps) {
  const p = useDesktopPalette();
  const inactive = disabled || !onPress;
  const ink = primary ? p.onPrimary : p.text;
  return (
    <Pressable
      onPress={inactive ? undefined : onPress}
      disabled={inactive}
      autoFocus={autoFocus}
      accessibilityLabel={accessibilityLabel ?? label}
      accessibilityHint={accessibilityHint}
      style={webPressStyle(({ hovered, focused }) => [
        {
          flexDirection: 'row',
          alignItems: 'center',
          height: 28,
          paddingLeft: 10,
          paddingRight: 10,
          borderRadius: 7,
          borderWidth: 1,
          borderStyle: 'solid',
          borderColor: primary ? p.primary : p.border,
          backgroundColor: primary ? p.primary : p.fieldBg,
          opacity: inactive ? DISABLED_OPACITY : hovered ? 0.88 : 1,
          outline: 'none',
        },
        focused && focusRing(p.focusRing, 1),
        style,
      ])}
    >
      {icon && <Icon name={icon} size={14} color={ink} style={{ marginRight: 5 }} />}
      <Text selectable={false} numberOfLines={1} style={{ color: ink, fontSize: 12, fontWeight: 600, lineHeight: '16px' }}>
        {label}
      </Text>
    </Pressable>
  );
}
