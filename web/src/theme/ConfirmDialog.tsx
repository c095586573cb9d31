import { useRef } from 'preact/hooks';
import { Pressable } from '../ui/Pressable';
import { textStyle } from '../ui/style';
import { Text } from '../ui/Text';
import { View } from '../ui/View';
import { desktopType, useDesktopPalette } from './palette';
import { SmallButton } from './SmallButton';
import { useDialogFocus } from './useDialogFocus';
import { useEscape } from './useEscape';

export interface ConfirmDialogProps {
  message: string;
  confirmLabel: string;
  cancelLabel?: string;
  onConfirm: () => void;
  onCancel: () => void;
  cancelIsPrimary?: boolean;
}

export const SCRIM = 'rgba(0,0,0,0.35)';

/** A modal question over the whole window; Escape and a click outside the card cancel. */
export function ConfirmDialog({
  message,
  confirmLabel,
  cancelLabel,
  onConfirm,
  onCancel,
  cancelIsPrimary = false,
}: ConfirmDialogProps) {
  const p = useDesktopPalette();
  const card = useRef<HTMLDivElement>(null);
  useEscape(onCancel);
  // The safe choice (cancel, when there is one) has the focus first.
  useDialogFocus(card);
  return (
    <View style={{ position: 'fixed', inset: 0, zIndex: 40, alignItems: 'center', justifyContent: 'center' }}>
      <Pressable
        onPress={onCancel}
        tabIndex={-1}
        accessibilityLabel={cancelLabel ?? confirmLabel}
        style={{ position: 'absolute', inset: 0, backgroundColor: SCRIM, cursor: 'default' }}
      />
      <View
        viewRef={card}
        accessibilityRole="alertdialog"
        accessibilityViewIsModal
        accessibilityLabel={message}
        style={{
          width: 400,
          maxWidth: 'calc(100vw - 32px)',
          borderRadius: 14,
          borderWidth: 1,
          borderStyle: 'solid',
          borderColor: p.border,
          padding: 22,
          backgroundColor: p.surface,
        }}
      >
        <Text style={[textStyle(desktopType.value), { color: p.text }]}>{message}</Text>
        <View style={{ flexDirection: 'row', justifyContent: 'flex-end', marginTop: 18 }}>
          {cancelLabel !== undefined && (
            <SmallButton label={cancelLabel} onPress={onCancel} primary={cancelIsPrimary} style={{ marginRight: 8 }} />
          )}
          <SmallButton label={confirmLabel} onPress={onConfirm} primary={!cancelIsPrimary} />
        </View>
      </View>
    </View>
  );
}
