import { Icon, type IconName } from '../ui/Icon';
import { Pressable } from '../ui/Pressable';
import { Spinner } from '../ui/Spinner';
import type { StyleProp } from '../ui/style';
import { Text } from '../ui/Text';
import { DISABLED_OPACITY, focusRing, usePressScale, webPressStyle } from './interaction';
import { useDesktopPalette } from './palette';
import { useTheme } from './ThemeProvider';

export interface ButtonProps {
  title: string;
  onPress?: () => void;
  variant?: 'primary' | 'outline';
  size?: 'md' | 'sm';
  icon?: IconName;
  disabled?: boolean;
  loading?: boolean;
  style?: StyleProp;
  accessibilityLabel?: string;
  accessibilityHint?: string;
}

const SIZES = {
  md: { height: 48, paddingX: 24, fontSize: 16 },
  sm: { height: 44, paddingX: 16, fontSize: 14 },
};
// Above and below a label that wraps; one line stays at the size's height.
const LABEL_PADDING_Y = 10;

export function Button({
  title,
  onPress,
  variant = 'primary',
  size = 'md',
  icon,
  disabled = false,
  loading = false,
  style,
  accessibilityLabel,
  accessibilityHint,
}: ButtonProps) {
  const { colors, radii } = useTheme();
  const palette = useDesktopPalette();
  const press = usePressScale(0.97);
  const inactive = disabled || loading;
  const metrics = SIZES[size];
  const textColor = variant === 'primary' ? colors.onPrimary : colors.primary;
  return (
    <Pressable
      onPress={inactive ? undefined : onPress}
      onPressIn={press.pressIn}
      onPressOut={press.pressOut}
      disabled={inactive}
      accessibilityLabel={accessibilityLabel ?? title}
      accessibilityHint={accessibilityHint}
      accessibilityState={{ disabled: inactive, busy: loading }}
      style={webPressStyle(({ focused }) => [
        {
          flexDirection: 'row',
          alignItems: 'center',
          justifyContent: 'center',
          // One line at the height of its size; a label too long for a narrow window wraps rather than be cut.
          minHeight: metrics.height,
          paddingTop: LABEL_PADDING_Y,
          paddingBottom: LABEL_PADDING_Y,
          paddingLeft: metrics.paddingX,
          paddingRight: metrics.paddingX,
          borderWidth: 1.5,
          borderStyle: 'solid',
          borderRadius: radii.md,
          borderColor: variant === 'primary' ? colors.primary : colors.border,
          backgroundColor: variant === 'primary' ? colors.primary : 'transparent',
          opacity: inactive ? DISABLED_OPACITY : 1,
          outline: 'none',
        },
        press.style,
        focused && focusRing(palette.focusRing, 2),
        style,
      ])}
    >
      {loading ? (
        <Spinner size={metrics.fontSize} color={textColor} style={{ marginRight: 8 }} />
      ) : (
        icon && <Icon name={icon} size={metrics.fontSize + 2} color={textColor} style={{ marginRight: 8 }} />
      )}
      <Text
        selectable={false}
        style={{
          color: textColor,
          fontSize: metrics.fontSize,
          fontWeight: 600,
          lineHeight: `${metrics.fontSize + 6}px`,
          textAlign: 'center',
          minWidth: 0,
        }}
      >
        {title}
      </Text>
    </Pressable>
  );
}
