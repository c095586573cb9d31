// Warns that the imported backup is more than a week old. Computed when the
// banner is first shown and when the vault changes, not while it stays.

import { useEffect, useState } from 'preact/hooks';
import { desktopCopyInfo, staleDays } from '../../backup/importFlow';
import { useDesktopPalette } from '../../theme';
import { Icon, Text, View } from '../../ui';
import { DESKTOP_COPY } from '../texts';

export interface StaleBannerProps {
  vaultId: string;
  now?: number;
}

export function StaleBanner({ vaultId, now }: StaleBannerProps) {
  const p = useDesktopPalette();
  const [days, setDays] = useState<number | null>(null);
  useEffect(() => {
    let live = true;
    setDays(null);
    void desktopCopyInfo(vaultId).then((info) => {
      if (live && info) setDays(staleDays(info.backupCreatedAt, now ?? Date.now()));
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- computed once per vault, not again while on screen
  }, [vaultId]);
  if (days === null) return null;
  return (
    <View
      accessibilityRole="alert"
      testID="stale-banner"
      style={{
        flexDirection: 'row',
        alignItems: 'center',
        gap: 8,
        padding: '8px 16px',
        backgroundColor: `rgba(212,163,90,${p.isDark ? 0.12 : 0.16})`,
        borderBottom: `1px solid ${p.accent}`,
      }}
    >
      <Icon name="time-outline" size={16} color={p.isDark ? p.accent : p.primary} />
      <Text style={{ flex: 1, fontSize: 13, lineHeight: '18px', color: p.text }}>{DESKTOP_COPY.stale(days)}</Text>
    </View>
  );
}
