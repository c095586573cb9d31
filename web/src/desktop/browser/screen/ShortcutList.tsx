import { useRef } from 'preact/hooks';
import { DESKTOP_COPY } from '../../texts';
import { desktopType, Overlay, SheetTitle, SmallButton, useDesktopPalette, useDialogFocus } from '../../../theme';
import { Text, textStyle, View } from '../../../ui';
import { isMacPlatform } from '../../../lib/isMacPlatform';
import { keyCaps, SHORTCUTS } from '../shortcuts/shortcuts';

export function ShortcutList({ onClose }: { onClose: () => void }) {
  const p = useDesktopPalette();
  const mac = isMacPlatform();
  const sheet = useRef<HTMLDivElement>(null);
  useDialogFocus(sheet);
  return (
    <Overlay
      level={25}
      scrimLabel="Close keyboard shortcuts"
      onScrimPress={onClose}
      width={420}
      edge={32}
      focusablePanel={false}
      role="dialog"
      label={DESKTOP_COPY.shortcuts}
      panelRef={sheet}
    >
      <SheetTitle>{DESKTOP_COPY.shortcuts}</SheetTitle>
      {SHORTCUTS.map((s) => (
        <View key={s.action} style={{ flexDirection: 'row', alignItems: 'center', minHeight: 30 }}>
          <Text style={[textStyle(desktopType.value), { color: p.text, flex: 1 }]}>{s.label}</Text>
          {keyCaps(s.keys, mac).map((cap, i) => (
            <Text
              key={i}
              selectable={false}
              style={[
                textStyle(desktopType.label),
                {
                  color: p.text,
                  marginLeft: 4,
                  padding: '2px 7px',
                  minWidth: 22,
                  textAlign: 'center',
                  borderRadius: 5,
                  borderWidth: 1,
                  borderStyle: 'solid',
                  borderColor: p.border,
                  backgroundColor: p.background,
                },
              ]}
            >
              {cap}
            </Text>
          ))}
        </View>
      ))}
      <View style={{ flexDirection: 'row', justifyContent: 'flex-end', marginTop: 16 }}>
        <SmallButton primary label="Done" onPress={onClose} />
      </View>
    </Overlay>
  );
}
