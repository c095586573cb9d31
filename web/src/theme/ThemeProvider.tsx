import type { ComponentChildren } from 'preact';
import { createContext } from 'preact';
import { useContext, useLayoutEffect, useMemo, useState } from 'preact/hooks';
import { resolveIsDark } from './colorScheme';
import { applyRootStyle } from './rootStyle';
import { darkTheme, lightTheme, type ColorSchemePreference, type Theme } from './tokens';
import { useMediaQuery } from './useMediaQuery';
import './global.css';

export interface ThemeValue extends Theme {
  readonly isDark: boolean;
  readonly colorSchemePreference: ColorSchemePreference;
  readonly setColorSchemePreference: (preference: ColorSchemePreference) => void;
}

const ThemeContext = createContext<ThemeValue | null>(null);

export function ThemeProvider({ children }: { children?: ComponentChildren }) {
  const [preference, setPreference] = useState<ColorSchemePreference>('system');
  const systemIsDark = useMediaQuery('(prefers-color-scheme: dark)');
  const isDark = resolveIsDark(preference, systemIsDark);
  const value = useMemo<ThemeValue>(
    () => ({
      ...(isDark ? darkTheme : lightTheme),
      isDark,
      colorSchemePreference: preference,
      setColorSchemePreference: setPreference,
    }),
    [isDark, preference],
  );
  useLayoutEffect(() => applyRootStyle(value.colors, isDark), [value.colors, isDark]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme must be used within a ThemeProvider');
  return value;
}
