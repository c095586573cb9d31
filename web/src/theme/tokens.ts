export interface ThemeColors {
  readonly primary: string;
  readonly primaryLight: string;
  readonly accent: string;
  readonly accentLight: string;
  readonly background: string;
  readonly surface: string;
  readonly text: string;
  readonly textMuted: string;
  readonly border: string;
  readonly success: string;
  readonly danger: string;
  readonly onPrimary: string;
  readonly onAccent: string;
}

export const lightColors: ThemeColors = Object.freeze({
  primary: '#1B2A4A',
  primaryLight: '#2C4270',
  accent: '#D4A35A',
  accentLight: '#E8C88A',
  background: '#F8F6F1',
  surface: '#FFFFFF',
  text: '#1A1A2E',
  textMuted: '#6B7280',
  border: '#E5E1DA',
  success: '#34D399',
  danger: '#EF4444',
  onPrimary: '#FFFFFF',
  onAccent: '#1A1A2E',
});

export const darkColors: ThemeColors = Object.freeze({
  primary: '#D4A35A',
  primaryLight: '#E8C88A',
  accent: '#D4A35A',
  accentLight: '#E8C88A',
  background: '#0F1420',
  surface: '#1A2332',
  text: '#F0EDE6',
  textMuted: '#9CA3AF',
  border: '#2A3444',
  success: '#34D399',
  danger: '#EF4444',
  onPrimary: '#1A1A2E',
  onAccent: '#1A1A2E',
});

export const spacing = Object.freeze({ xs: 4, sm: 8, md: 16, lg: 24, xl: 32, xxl: 48 });

export const radii = Object.freeze({ sm: 8, md: 12, lg: 16, xl: 24, full: 9999 });

export interface TypeStyle {
  readonly fontSize: number;
  readonly fontWeight: number;
  readonly lineHeight: number;
}

const type = (fontSize: number, fontWeight: number, lineHeight: number): TypeStyle =>
  Object.freeze({ fontSize, fontWeight, lineHeight });

export const typography = Object.freeze({
  h1: type(28, 700, 34),
  h2: type(22, 600, 28),
  h3: type(18, 600, 24),
  body: type(16, 400, 22),
  bodySmall: type(14, 400, 20),
  caption: type(13, 400, 18),
  button: type(16, 600, 22),
});

/** The platform's user-interface font. */
export const fontFamily = 'System';

/**
 * What the font token draws with in the web view: the desktop's own interface font. Every family named
 * that is not installed costs a font lookup before the first text is drawn, so no other platform's font
 * is named here.
 */
export const FONT_STACK = 'system-ui, sans-serif';

export interface Theme {
  readonly colors: ThemeColors;
  readonly spacing: typeof spacing;
  readonly radii: typeof radii;
  readonly typography: typeof typography;
  readonly fontFamily: string;
}

export const lightTheme: Theme = Object.freeze({ colors: lightColors, spacing, radii, typography, fontFamily });
export const darkTheme: Theme = Object.freeze({ colors: darkColors, spacing, radii, typography, fontFamily });

export type ColorSchemePreference = 'system' | 'light' | 'dark';
