import { focusRing, webPressStyle } from '../../theme/interaction';
import { desktopType, useDesktopPalette } from '../../theme/palette';
import { Pressable } from '../../ui/Pressable';
import { textStyle } from '../../ui/style';
import { Text } from '../../ui/Text';
import { View } from '../../ui/View';

export interface Choice<K extends string> {
  key: K;
  label: string;
}

export interface ChoiceGroupProps<K extends string> {
  /** The setting's name, announced for the group. */
  name: string;
  choices: readonly Choice<K>[];
  /** None marks no choice. */
  selected: K | null;
  onChoose: (key: K) => void;
}

/** A wrapping row of radio choices; every choice is stored the moment it is made. */
export function ChoiceGroup<K extends string>({ name, choices, selected, onChoose }: ChoiceGroupProps<K>) {
  const p = useDesktopPalette();
  return (
    <View accessibilityRole="radiogroup" accessibilityLabel={name} style={{ flexDirection: 'row', flexWrap: 'wrap' }}>
      {choices.map((choice) => {
        const checked = choice.key === selected;
        return (
          <Pressable
            key={choice.key}
            accessibilityRole="radio"
            accessibilityLabel={choice.label}
            accessibilityState={{ checked }}
            onPress={() => onChoose(choice.key)}
            style={webPressStyle(({ hovered, focused }) => [
              {
                borderWidth: 1,
                borderStyle: 'solid',
                borderRadius: 8,
                paddingLeft: 12,
                paddingRight: 12,
                paddingTop: 7,
                paddingBottom: 7,
                marginRight: 8,
                marginBottom: 8,
                borderColor: checked ? p.accent : p.border,
                backgroundColor: checked ? p.rowSelectedBg : hovered ? p.rowHoverBg : 'transparent',
                outline: 'none',
              },
              focused && focusRing(p.focusRing, 1),
            ])}
          >
            <Text selectable={false} style={[textStyle(desktopType.row), { color: p.text }]}>
              {choice.label}
            </Text>
          </Pressable>
        );
      })}
    </View>
  );
}
