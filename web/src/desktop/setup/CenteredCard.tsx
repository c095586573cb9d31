import type { ComponentChildren } from 'preact';
import { useDesktopPalette } from '../../theme/palette';
import { View } from '../../ui/View';

/** The frame of the setup and unlock screens: one card centred in the window. */
export function CenteredCard({ children }: { children?: ComponentChildren }) {
  const p = useDesktopPalette();
  return (
    <View
      style={{
        flex: 1,
        minHeight: '100%',
        padding: 24,
        boxSizing: 'border-box',
        alignItems: 'center',
        justifyContent: 'center',
        backgroundColor: p.detailsBg,
        overflowY: 'auto',
      }}
    >
      <View
        style={{
          width: 460,
          maxWidth: '100%',
          boxSizing: 'border-box',
          margin: 'auto',
          borderRadius: 16,
          borderWidth: 1,
          borderStyle: 'solid',
          borderColor: p.border,
          padding: 32,
          backgroundColor: p.surface,
        }}
      >
        {children}
      </View>
    </View>
  );
}
