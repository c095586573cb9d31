export { BrandMark, type BrandMarkProps } from './BrandMark';
export { Button, type ButtonProps } from './Button';
export { ChoiceGroup, type Choice, type ChoiceGroupProps } from './ChoiceGroup';
export { ConfirmDialog, type ConfirmDialogProps } from './ConfirmDialog';
export { Overlay, SCRIM, type OverlayProps } from './Overlay';
export { resolveIsDark } from './colorScheme';
export { Input, type InputProps } from './Input';
export { inTopLayer, overlayAbove, useModalLayer } from './modalLayers';
export { FOCUS_FALLBACK_ATTRIBUTE } from './focusReturn';
export { focusRing, usePressScale, useReducedMotion, webPressStyle, type PressScale } from './interaction';
export { desktopPalette, desktopType, useDesktopPalette, type DesktopPalette, type DesktopTypeStyle } from './palette';
export { PRINT_BLOCK_ATTRIBUTE } from './print';
export { SheetTitle, type SheetTitleProps } from './SheetTitle';
export { SmallButton, type SmallButtonProps } from './SmallButton';
export { ThemeProvider, useTheme, type ThemeValue } from './ThemeProvider';
export {
  darkColors,
  darkTheme,
  FONT_STACK,
  fontFamily,
  lightColors,
  lightTheme,
  radii,
  spacing,
  typography,
  type ColorSchemePreference,
  type Theme,
  type ThemeColors,
  type TypeStyle,
} from './tokens';
export { useDialogFocus } from './useDialogFocus';
export { useEscape } from './useEscape';
export { useInert } from './useInert';
export { useMediaQuery } from './useMediaQuery';
export { useWindowWidth } from './useWindowWidth';
