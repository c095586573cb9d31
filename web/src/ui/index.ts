export { ariaAttributes, type AccessibilityProps, type AccessibilityRole, type AccessibilityState } from './accessibility';
export { Icon, type IconName, type IconProps } from './Icon';
export { Pressable, type InteractionState, type PressableProps } from './Pressable';
export { Spinner, type SpinnerProps } from './Spinner';
export { flattenStyle, textStyle, type Style, type StyleProp } from './style';
export { Text, type TextProps } from './Text';
export { TextField, type TextFieldProps } from './TextField';
export { useLongPress, type LongPress } from './useLongPress';
export { View, type ViewProps } from './View';
