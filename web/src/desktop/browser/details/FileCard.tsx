import { desktopType, SmallButton, useDesktopPalette } from '../../../theme';
import { Icon, Text, textStyle, View, type IconName } from '../../../ui';

export interface FileCardProps {
  icon: IconName;
  name: string;
  meta: string;
  actionLabel: string;
  actionIcon: IconName;
  onAction: () => void;
}

export function FileCard({ icon, name, meta, actionLabel, actionIcon, onAction }: FileCardProps) {
  const p = useDesktopPalette();
  return (
    <View
      style={{
        flexDirection: 'row',
        alignItems: 'center',
        borderWidth: 1,
        borderStyle: 'solid',
        borderColor: p.border,
        borderRadius: 10,
        backgroundColor: p.fieldBg,
        padding: '11px 14px',
        marginBottom: 10,
      }}
    >
      <Icon name={icon} size={24} color={p.accent} style={{ marginRight: 12 }} />
      <View style={{ flex: 1, minWidth: 0 }}>
        <Text numberOfLines={1} style={[textStyle(desktopType.value), { color: p.text, fontWeight: 600 }]}>
          {name}
        </Text>
        <Text numberOfLines={1} style={[textStyle(desktopType.rowSub), { color: p.textMuted }]}>
          {meta}
        </Text>
      </View>
      <SmallButton icon={actionIcon} label={actionLabel} onPress={onAction} style={{ marginLeft: 12 }} />
    </View>
  );
}
