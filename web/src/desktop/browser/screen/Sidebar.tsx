import { memo } from 'preact/compat';
import { textStart } from '../../../lib/textStart';
import { DESKTOP_COPY } from '../../texts';
import { BrandMark, desktopType, focusRing, useDesktopPalette, webPressStyle } from '../../../theme';
import { Icon, Pressable, Text, textStyle, View } from '../../../ui';
import { PRODUCT_NAME } from '../../../generated/config';
import type { CountedSection } from './browserState';

export interface SidebarProps {
  vaultName: string;
  sections: readonly CountedSection[];
  selected: string | null;
  onSelect: (id: string) => void;
  onLock: () => void;
  onOpenSettings: () => void;
  width: number;
}

// Drawn again only when its props change, not on each keystroke of a search.
export const Sidebar = memo(SidebarPane);

function SidebarPane({ vaultName, sections, selected, onSelect, onLock, onOpenSettings, width }: SidebarProps) {
  const p = useDesktopPalette();
  return (
    <View
      style={{
        width,
        flexShrink: 0,
        backgroundColor: p.sidebarBg,
        borderRightWidth: 1,
        borderRightStyle: 'solid',
        borderRightColor: p.sidebarBorder,
      }}
    >
      <View style={{ flexDirection: 'row', alignItems: 'center', padding: '18px 16px 14px' }}>
        <BrandMark size={28} />
        <View style={{ marginLeft: 10, minWidth: 0, flex: 1 }}>
          <Text
            selectable={false}
            numberOfLines={1}
            style={[textStyle(desktopType.section), { color: p.sidebarMuted, textTransform: 'uppercase' }]}
          >
            {PRODUCT_NAME}
          </Text>
          <Text
            accessibilityRole="header"
            numberOfLines={1}
            style={[textStyle(desktopType.row), { color: p.sidebarText, fontWeight: 600 }]}
          >
            {textStart(vaultName)}
          </Text>
        </View>
      </View>
      <View
        accessibilityRole="list"
        accessibilityLabel="Kinds of items"
        style={{ flex: 1, minHeight: 0, overflowY: 'auto', paddingTop: 4 }}
      >
        {sections.map((s) => (
          <SectionRow key={s.id} section={s} selected={s.id === selected} onSelect={onSelect} />
        ))}
      </View>
      <View
        style={{
          height: 48,
          flexDirection: 'row',
          alignItems: 'center',
          padding: '0 10px',
          borderTopWidth: 1,
          borderTopStyle: 'solid',
          borderTopColor: p.sidebarBorder,
        }}
      >
        <Pressable
          onPress={onLock}
          accessibilityLabel={`${DESKTOP_COPY.lockNow}. Shortcut: Control or Command L`}
          style={webPressStyle(({ hovered, focused }) => [
            {
              flexDirection: 'row',
              alignItems: 'center',
              height: 32,
              padding: '0 10px',
              borderRadius: 8,
              backgroundColor: hovered ? p.sidebarSelectedBg : 'transparent',
              outline: 'none',
            },
            focused && focusRing(p.focusRing),
          ])}
        >
          <Icon name="lock-closed-outline" size={16} color={p.sidebarText} style={{ marginRight: 8 }} />
          <Text selectable={false} style={[textStyle(desktopType.row), { color: p.sidebarText }]}>
            {DESKTOP_COPY.lockNow}
          </Text>
        </Pressable>
        <Pressable
          onPress={onOpenSettings}
          accessibilityLabel={`${DESKTOP_COPY.settings}. Shortcut: Control or Command comma`}
          style={webPressStyle(({ hovered, focused }) => [
            {
              marginLeft: 'auto',
              width: 32,
              height: 32,
              alignItems: 'center',
              justifyContent: 'center',
              borderRadius: 8,
              backgroundColor: hovered ? p.sidebarSelectedBg : 'transparent',
              outline: 'none',
            },
            focused && focusRing(p.focusRing),
          ])}
        >
          <Icon name="settings-outline" size={18} color={p.sidebarText} />
        </Pressable>
      </View>
    </View>
  );
}

// A search or another section redraws the rows whose selection changed, not all of them.
const SectionRow = memo(SectionRowElements);

function SectionRowElements({
  section,
  selected,
  onSelect,
}: {
  section: CountedSection;
  selected: boolean;
  onSelect: (id: string) => void;
}) {
  const p = useDesktopPalette();
  return (
    <View accessibilityRole="listitem">
      <Pressable
        onPress={() => onSelect(section.id)}
        accessibilityLabel={`${section.title}, ${section.count}`}
        accessibilityState={{ selected }}
        style={webPressStyle(({ hovered, focused }) => [
          {
            flexDirection: 'row',
            alignItems: 'center',
            height: 32,
            paddingRight: 14,
            backgroundColor: selected || hovered ? p.sidebarSelectedBg : 'transparent',
            outline: 'none',
          },
          focused && focusRing(p.focusRing, -2),
        ])}
      >
        <View
          style={{
            width: 3,
            height: 16,
            borderRadius: 2,
            marginRight: 11,
            backgroundColor: selected ? p.selectionBar : 'transparent',
          }}
        />
        <Icon name={section.icon} size={16} color={selected ? p.accent : p.sidebarMuted} style={{ marginRight: 10 }} />
        <Text
          selectable={false}
          numberOfLines={1}
          style={[textStyle(desktopType.row), { color: p.sidebarText, flex: 1, minWidth: 0 }]}
        >
          {section.title}
        </Text>
        <Text selectable={false} style={[textStyle(desktopType.rowSub), { color: p.sidebarMuted, marginLeft: 8 }]}>
          {String(section.count)}
        </Text>
      </Pressable>
    </View>
  );
}
