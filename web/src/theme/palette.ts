import { useMemo } from 'preact/hooks';
import type { ThemeColors } from './tokens';
import { useTheme } from './ThemeProvider';

export interface DesktopPalette extends ThemeColors {
  readonly isDark: boolean;
  readonly sidebarBg: string;
  readonly sidebarText: string;
  readonly sidebarMuted: string;
  readonly sidebarSelectedBg: string;
  readonly sidebarBorder: string;
  readonly listBg: string;
  readonly detailsBg: string;
  readonly rowSelectedBg: string;
  readonly rowHoverBg: string;
  readonly selectionBar: string;
  readonly focusRing: string;
  readonly fieldBg: string;
}

export function desktopPalette(colors: ThemeColors, isDark: boolean): DesktopPalette {
  return {
    ...colors,
    isDark,
    sidebarBg: isDark ? colors.background : colors.primary,
    sidebarText: isDark ? colors.text : colors.onPrimary,
    sidebarMuted: isDark ? colors.textMuted : 'rgba(255,255,255,0.72)',
    sidebarSelectedBg: isDark ? 'rgba(212,163,90,0.16)' : 'rgba(255,255,255,0.14)',
    sidebarBorder: isDark ? colors.border : 'rgba(255,255,255,0.10)',
    listBg: colors.surface,
    detailsBg: colors.background,
    rowSelectedBg: isDark ? 'rgba(212,163,90,0.18)' : 'rgba(27,42,74,0.08)',
    rowHoverBg: isDark ? 'rgba(255,255,255,0.04)' : 'rgba(27,42,74,0.04)',
    selectionBar: colors.accent,
    focusRing: colors.accent,
    fieldBg: colors.surface,
  };
}

export interface DesktopTypeStyle {
  readonly fontSize: number;
  readonly lineHeight: number;
  readonly fontWeight: number;
  readonly letterSpacing?: number;
}

export const desktopType = Object.freeze({
  row: { fontSize: 13, lineHeight: 18, fontWeight: 500 },
  rowSub: { fontSize: 12, lineHeight: 16, fontWeight: 400 },
  label: { fontSize: 12, lineHeight: 16, fontWeight: 600, letterSpacing: 0.2 },
  value: { fontSize: 14, lineHeight: 20, fontWeight: 400 },
  title: { fontSize: 22, lineHeight: 28, fontWeight: 600 },
  section: { fontSize: 11, lineHeight: 14, fontWeight: 700, letterSpacing: 0.8 },
} satisfies Record<string, DesktopTypeStyle>);

export function useDesktopPalette(): DesktopPalette {
  const { colors, isDark } = useTheme();
  return useMemo(() => desktopPalette(colors, isDark), [colors, isDark]);
}
