import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useState } from 'preact/hooks';
import { textStart } from '../../../lib/textStart';
import { DESKTOP_COPY } from '../../texts';
import { desktopType, SmallButton, useDesktopPalette } from '../../../theme';
import { Text, textStyle, View } from '../../../ui';

export interface DetailField {
  label: string;
  value: string;
  secret?: boolean;
  multiline?: boolean;
  copy?: string;
  extra?: ComponentChildren;
}

const BULLET = '\u2022';
// The least width of the label and value beside the buttons.
const VALUE_LEAST = 140;
const GAP = 8;
// The widest buttons a row has, Show (or Hide) and Copy side by side, with room to spare for the font.
const BUTTONS_MOST = 176;
// Where every row's buttons fit beside the value; in a narrower pane all go under it. Decided by the
// width alone, so that one pane never shows Copy beside the value in one row and under it in the next.
const BESIDE_LEAST = VALUE_LEAST + GAP + BUTTONS_MOST;
// The value's basis: the whole row below that width (the buttons wrap under it), else nothing (they
// stay beside it). A clamp whose slope makes the step within a pixel.
const VALUE_BASIS = `clamp(0px, (${BESIDE_LEAST}px - 100%) * 1000, 100%)`;

// The most code points a value on many lines shows: a few screens of text, which the engine lays
// out at once; a longer value shows its start and can still be copied whole.
export const LINES_SHOWN_MAX = 20_000;

export function bulletsFor(value: string): string {
  // 32 code units hold at least 16 code points: a long secret is not walked to its end.
  return BULLET.repeat(Math.min(16, Math.max(8, Array.from(value.slice(0, 32)).length)));
}

interface Shown {
  owner: string;
  value: string;
}

/**
 * One labelled value; a secret shows only bullets (its value is nowhere in the page) until Show.
 * `owner` names the item the field belongs to: a row patched for another item starts hidden.
 */
export function FieldRow({ field, owner, onCopy }: { field: DetailField; owner: string; onCopy: (value: string) => void }) {
  const p = useDesktopPalette();
  // Shown only for the item and value it was shown for: a new item or value starts hidden.
  const [shownFor, setShownFor] = useState<Shown | null>(null);
  const hidden = !!field.secret && (shownFor?.owner !== owner || shownFor.value !== field.value);
  // Forgotten once another item is drawn, so that coming back to this one finds it hidden again.
  useLayoutEffect(() => {
    setShownFor((s) => (s !== null && s.owner !== owner ? null : s));
  }, [owner]);
  const shown = textStart(field.value, field.multiline ? LINES_SHOWN_MAX : undefined);
  const cut = shown !== field.value;
  // A value cut short can always be copied whole, so that none of it is out of reach.
  const copy = field.copy ?? (cut ? field.value : undefined);
  const label = textStart(field.label);
  return (
    <View
      style={{
        borderWidth: 1,
        borderStyle: 'solid',
        borderColor: p.border,
        borderRadius: 10,
        backgroundColor: p.fieldBg,
        padding: '11px 14px',
        marginBottom: 10,
      }}
    >
      {/* In a narrow pane the buttons go under the value rather than squeeze its words. */}
      <View style={{ flexDirection: 'row', flexWrap: 'wrap', alignItems: 'flex-start', columnGap: GAP, rowGap: GAP }}>
        <View style={{ flex: `1 1 ${VALUE_BASIS}`, minWidth: 0 }}>
          <Text
            selectable={false}
            style={[textStyle(desktopType.label), { color: p.textMuted, textTransform: 'uppercase', marginBottom: 4 }]}
          >
            {label}
          </Text>
          {hidden ? (
            <Text
              selectable={false}
              numberOfLines={1}
              accessibilityLabel={`${label}, hidden`}
              accessibilityRole="img"
              style={[textStyle(desktopType.value), { color: p.text, letterSpacing: 2 }]}
            >
              {bulletsFor(field.value)}
            </Text>
          ) : (
            <Text
              selectable={!field.secret}
              numberOfLines={field.multiline ? undefined : 1}
              style={[textStyle(desktopType.value), { color: p.text }]}
            >
              {shown}
            </Text>
          )}
          {cut && !hidden && (
            <Text selectable={false} style={[textStyle(desktopType.rowSub), { color: p.textMuted, marginTop: 4 }]}>
              {DESKTOP_COPY.longValue}
            </Text>
          )}
        </View>
        {(field.secret || copy !== undefined) && (
          // The buttons move together: both beside the value or both under it (and one under the other
          // where the window is too narrow for the two side by side).
          <View style={{ flexDirection: 'row', flexWrap: 'wrap', columnGap: GAP, rowGap: GAP, maxWidth: '100%' }}>
            {field.secret && (
              <SmallButton
                icon={hidden ? 'eye-outline' : 'eye-off-outline'}
                label={hidden ? 'Show' : 'Hide'}
                accessibilityHint={label}
                onPress={() => setShownFor(hidden ? { owner, value: field.value } : null)}
              />
            )}
            {copy !== undefined && (
              <SmallButton icon="copy-outline" label="Copy" accessibilityHint={label} onPress={() => onCopy(copy)} />
            )}
          </View>
        )}
      </View>
      {field.extra}
    </View>
  );
}
