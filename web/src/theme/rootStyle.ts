import { FONT_STACK, type ThemeColors } from './tokens';

// The page's background, text colour and native controls follow the theme; the
// global style sheet reads these properties (set through the style object, which
// the content security policy allows).
export function applyRootStyle(colors: ThemeColors, isDark: boolean): void {
  const style = document.documentElement.style;
  style.setProperty('color-scheme', isDark ? 'dark' : 'light');
  style.setProperty('--ch-background', colors.background);
  style.setProperty('--ch-text', colors.text);
  style.setProperty('--ch-muted', colors.textMuted);
  style.setProperty('--ch-border', colors.border);
  style.setProperty('--ch-focus', colors.accent);
  style.setProperty('--ch-font', FONT_STACK);
}
