import type { ComponentChildren, Ref } from 'preact';
import { useRef } from 'preact/hooks';
import type { AccessibilityRole } from '../ui/accessibility';
import { Pressable } from '../ui/Pressable';
import { View } from '../ui/View';
import { useModalLayer } from './modalLayers';
import { useDesktopPalette } from './palette';

export const SCRIM = 'rgba(0,0,0,0.35)';

export interface OverlayProps {
  /** Stacking level: sheets below dialogs. */
  level: number;
  /** The accessible name of the scrim, which is a button. */
  scrimLabel: string;
  onScrimPress: () => void;
  /** The panel's own width; it never grows past the window. */
  width: number;
  /** The least room left between the panel and the window's edges, all told. */
  edge?: number;
  /** Whether the panel itself can take the focus; off where it always holds a control. */
  focusablePanel?: boolean;
  role: Extract<AccessibilityRole, 'dialog' | 'alertdialog'>;
  label: string;
  panelRef?: Ref<HTMLDivElement>;
  children?: ComponentChildren;
}

/**
 * A modal panel centred on a full-window scrim; a click on the scrim, outside the panel,
 * calls `onScrimPress`. The panel can hold the focus itself when it has nothing else to focus.
 * While it is the top overlay, the rest of the page is inert and Tab goes round inside it.
 */
export function Overlay({
  level,
  scrimLabel,
  onScrimPress,
  width,
  edge = 24,
  focusablePanel = true,
  role,
  label,
  panelRef,
  children,
}: OverlayProps) {
  const p = useDesktopPalette();
  const root = useRef<HTMLDivElement>(null);
  useModalLayer(root, level);
  return (
    <View viewRef={root} style={{ position: 'fixed', inset: 0, zIndex: level, alignItems: 'center', justifyContent: 'center' }}>
      <Pressable
        onPress={onScrimPress}
        tabIndex={-1}
        accessibilityLabel={scrimLabel}
        style={{ position: 'absolute', inset: 0, backgroundColor: SCRIM, cursor: 'default' }}
      />
      <View
        viewRef={panelRef}
        accessibilityRole={role}
        accessibilityViewIsModal
        accessibilityLabel={label}
        tabIndex={focusablePanel ? -1 : undefined}
        style={{
          width,
          maxWidth: `calc(100vw - ${edge}px)`,
          maxHeight: `calc(100vh - ${edge}px)`,
          overflowY: 'auto',
          borderRadius: 14,
          borderWidth: 1,
          borderStyle: 'solid',
          borderColor: p.border,
          padding: 22,
          backgroundColor: p.surface,
          outline: 'none',
        }}
      >
        {children}
      </View>
    </View>
  );
}
