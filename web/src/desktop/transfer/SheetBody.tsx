import { useDesktopPalette } from '../../theme';
import { Text } from '../../ui';

/** A sheet's plain body sentence. */
export function SheetBody({ children }: { children: string }) {
  const p = useDesktopPalette();
  return <Text style={{ fontSize: 14, lineHeight: '20px', color: p.text }}>{children}</Text>;
}
