import { useRef } from 'preact/hooks';
import { focusRing, webPressStyle } from './interaction';
import { desktopType, useDesktopPalette } from './palette';
import { Pressable } from '../ui/Pressable';
import { textStyle } from '../ui/style';
import { Text } from '../ui/Text';
import { View } from '../ui/View';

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

const NEXT: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

/**
 * A wrapping row of radio choices; every choice is stored the moment it is made. As in any
 * radio group, Tab reaches the checked choice (or the first) and the arrow keys move and choose.
 */
export function ChoiceGroup<K extends string>({ name, choices, selected, onChoose }: ChoiceGroupProps<K>) {
  const p = useDesktopPalette();
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const tabStop = Math.max(
    0,
    choices.findIndex((c) => c.key === selected),
  );
  const onKeyDown = (index: number) => (e: KeyboardEvent) => {
    const step = NEXT[e.key];
    if (step === undefined || choices.length === 0) return;
    e.preventDefault();
    const next = (index + step + choices.length) % choices.length;
    buttons.current[next]?.focus();
    onChoose(choices[next]!.key);
  };
  return (
    <View accessibilityRole="radiogroup" accessibilityLabel={name} style={{ flexDirection: 'row', flexWrap: 'wrap' }}>
      {choices.map((choice, index) => {
        const checked = choice.key === selected;
        return (
          <Pressable
            key={choice.key}
            pressableRef={(el) => {
              buttons.current[index] = el;
            }}
            tabIndex={index === tabStop ? 0 : -1}
            onKeyDown={onKeyDown(index)}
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
