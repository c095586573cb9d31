// Sends every address to the desktop page and mounts the page-wide locks.

import { useLayoutEffect, useState } from 'preact/hooks';
import { useDesktopAutoLock } from '../desktop/session/useDesktopAutoLock';
import { loadAppearance } from '../desktop/settings/appearance';
import { useTheme } from '../theme/ThemeProvider';
import { View } from '../ui/View';
import { DesktopPage } from './DesktopPage';
import { routeFixup } from './desktopPageState';

export function DesktopRootNav() {
  const { colors, setColorSchemePreference } = useTheme();
  const [onDesktop, setOnDesktop] = useState(() => routeFixup(window.location.pathname) === null);
  useDesktopAutoLock();

  useLayoutEffect(() => {
    setColorSchemePreference(loadAppearance());
  }, [setColorSchemePreference]);

  useLayoutEffect(() => {
    const target = routeFixup(window.location.pathname);
    // A replace, not a push: there is no way back to the address the page opened at.
    if (target !== null) window.history.replaceState(null, '', target);
    setOnDesktop(true);
  }, []);

  return <View style={{ flex: 1, minWidth: 0, backgroundColor: colors.background }}>{onDesktop && <DesktopPage />}</View>;
}
