import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { SCRIM, SheetTitle, spacing, useDesktopPalette, useEscape, useModalLayer } from '../../theme';
import { Pressable, View } from '../../ui';

export const SHEET_LEVEL = 35;

export interface SheetProps {
  title: string;
  /** A press on the dimmed area around the panel; absent, the press does nothing. */
  onScrimPress?: () => void;
  /** The accessible name of the dimmed area, which closes the sheet. */
  scrimLabel: string;
  testID?: string;
  /** Changes whenever the content is swapped, so the focus never drops out of the panel. */
  focusKey?: string;
  /** What Escape does while the sheet is on top; absent, Escape does nothing here. */
  onEscape?: () => void;
  /** Low in the window rather than centred: over the unlock screen, the card's vault name stays in sight. */
  low?: boolean;
  children?: ComponentChildren;
}

/** A modal panel centred over a dimmed window, named by its title. */
export function Sheet({ title, onScrimPress, scrimLabel, testID, focusKey, onEscape, low = false, children }: SheetProps) {
  const p = useDesktopPalette();
  const root = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  useModalLayer(root, SHEET_LEVEL);
  useEscape(onEscape ?? noop, onEscape !== undefined, panel);
  useFocusInside(panel, focusKey);
  return (
    <View
      viewRef={root}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: SHEET_LEVEL,
        alignItems: 'center',
        justifyContent: low ? 'flex-end' : 'center',
        paddingBottom: low ? spacing.lg : 0,
        boxSizing: 'border-box',
      }}
    >
      <Pressable
        onPress={onScrimPress ?? noop}
        tabIndex={-1}
        accessibilityLabel={scrimLabel}
        style={{ position: 'absolute', inset: 0, backgroundColor: SCRIM, cursor: 'default', border: 'none', padding: 0 }}
      />
      <View
        viewRef={panel}
        testID={testID}
        accessibilityRole="dialog"
        accessibilityViewIsModal
        accessibilityLabel={title}
        style={{
          position: 'relative',
          width: 480,
          maxWidth: '92%',
          maxHeight: low ? `calc(100vh - ${2 * spacing.lg}px)` : 'calc(100vh - 32px)',
          overflowY: 'auto',
          boxSizing: 'border-box',
          borderRadius: 14,
          borderWidth: 1,
          borderStyle: 'solid',
          borderColor: p.border,
          padding: 22,
          backgroundColor: p.surface,
          color: p.text,
          textAlign: 'left',
        }}
      >
        <SheetTitle>{title}</SheetTitle>
        {children}
      </View>
    </View>
  );
}

function noop() {}

// The focus moves into the panel when it opens or its content changes
// (unless something there has it already).
function useFocusInside(panel: { current: HTMLDivElement | null }, focusKey: string | undefined) {
  useEffect(() => {
    const root = panel.current;
    if (root && !root.contains(document.activeElement)) {
      root.querySelector<HTMLElement>('input:not([readonly]), button:not([tabindex="-1"]):not([aria-disabled="true"])')?.focus();
    }
  }, [panel, focusKey]);
}
