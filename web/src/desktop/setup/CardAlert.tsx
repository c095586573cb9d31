import { desktopType, useDesktopPalette } from '../../theme/palette';
import { textStyle } from '../../ui/style';
import { Text } from '../../ui/Text';

/** A failure line under the setup and unlock screens' actions, read out when it appears. */
export function CardAlert({ testID, children }: { testID: string; children: string }) {
  const p = useDesktopPalette();
  return (
    <Text accessibilityRole="alert" testID={testID} style={[textStyle(desktopType.value), { color: p.danger, marginTop: 14 }]}>
      {children}
    </Text>
  );
}
