import { textStyle } from '../ui/style';
import { Text } from '../ui/Text';
import { useDesktopPalette } from './palette';
import { typography } from './tokens';

export interface SheetTitleProps {
  children: string;
  /** Room below the title, before the sheet's content. */
  marginBottom?: number;
}

/** The title of every sheet and dialog: one size, whichever sheet shows it. */
export function SheetTitle({ children, marginBottom = 10 }: SheetTitleProps) {
  const p = useDesktopPalette();
  return (
    <Text accessibilityRole="header" style={[textStyle(typography.h3), { color: p.text, marginBottom }]}>
      {children}
    </Text>
  );
}
