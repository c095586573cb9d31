import { useDesktopPalette } from '../../../theme';
import { Text, View } from '../../../ui';

export function Toast({ text }: { text: string | null }) {
  const p = useDesktopPalette();
  return (
    <View
      accessibilityLiveRegion="polite"
      style={{ position: 'fixed', right: 32, bottom: 54, zIndex: 15, pointerEvents: 'none' }}
    >
      {text !== null && (
        <Text
          numberOfLines={1}
          style={{
            fontSize: 13,
            fontWeight: 600,
            lineHeight: '18px',
            padding: '8px 14px',
            borderRadius: 8,
            backgroundColor: p.isDark ? p.surface : p.primary,
            color: p.isDark ? p.text : p.onPrimary,
            boxShadow: '0 4px 16px rgba(0,0,0,0.18)',
          }}
        >
          {text}
        </Text>
      )}
    </View>
  );
}
