import { toChildArray, type ComponentChildren } from 'preact';
import { View } from '../../ui';

/** A sheet's button row: right-aligned under the content, 8 apart; absent entries are skipped. */
export function Buttons({ children }: { children?: ComponentChildren }) {
  const present = toChildArray(children);
  if (present.length === 0) return null;
  return (
    <View style={{ flexDirection: 'row', flexWrap: 'wrap', justifyContent: 'flex-end', gap: 8, marginTop: 18 }}>{present}</View>
  );
}
