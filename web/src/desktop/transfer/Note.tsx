import { useDesktopPalette } from '../../theme';
import { Icon, Text, View, type IconName } from '../../ui';

export interface NoteProps {
  icon: IconName;
  text: string;
}

/** A quiet information box under a sheet's content. */
export function Note({ icon, text }: NoteProps) {
  const p = useDesktopPalette();
  return (
    <View
      style={{
        flexDirection: 'row',
        alignItems: 'flex-start',
        marginTop: 14,
        padding: 10,
        borderWidth: 1,
        borderStyle: 'solid',
        borderColor: p.border,
        borderRadius: 8,
        backgroundColor: p.background,
      }}
    >
      <Icon name={icon} size={16} color={p.textMuted} style={{ marginRight: 8, marginTop: 2 }} />
      <Text style={{ flex: 1, minWidth: 0, color: p.textMuted, fontSize: 13, lineHeight: '18px' }}>{text}</Text>
    </View>
  );
}
