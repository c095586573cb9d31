import { useRef } from 'preact/hooks';
import { textStyle } from '../ui/style';
import { Text } from '../ui/Text';
import { View } from '../ui/View';
import { Overlay } from './Overlay';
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
  useEscape(onCancel, true, card);
  // The safe choice (cancel, when there is one) has the focus first.
  useDialogFocus(card);
  return (
    <Overlay
      level={40}
      scrimLabel={cancelLabel ?? confirmLabel}
      onScrimPress={onCancel}
      width={400}
      role="alertdialog"
      label={message}
      panelRef={card}
    >
      <Text style={[textStyle(desktopType.value), { color: p.text }]}>{message}</Text>
      <View style={{ flexDirection: 'row', justifyContent: 'flex-end', marginTop: 18 }}>
        {cancelLabel !== undefined && (
          <SmallButton label={cancelLabel} onPress={onCancel} primary={cancelIsPrimary} style={{ marginRight: 8 }} />
        )}
        <SmallButton label={confirmLabel} onPress={onConfirm} primary={!cancelIsPrimary} />
      </View>
    </Overlay>
  );
}
