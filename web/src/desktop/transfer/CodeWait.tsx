import { useEffect, useState } from 'preact/hooks';
import { SmallButton, useDesktopPalette } from '../../theme';
import { Text, View } from '../../ui';
import { DESKTOP_COPY } from '../texts';
import { Buttons } from './Buttons';
import { mmss } from './countdown';
import { Note } from './Note';
import { SheetBody } from './SheetBody';
import { TransferQrCode } from './TransferQrCode';

const R = DESKTOP_COPY.receiveSheet;
const QR_SIZE = 240;

export interface CodeWaitProps {
  code: string;
  expiresAt: number;
  onCancel: () => void;
  /** How long without the phone before the can't-reach note shows. */
  cantReachAfterMs: number;
  scanText: string;
  /** A muted line under the scan sentence, when the sheet has one. */
  howText?: string;
  codeLabel: string;
  cancelLabel: string;
  expiryTestID: string;
}

/** A code for the phone to scan, its countdown, and a note when the phone seems out of reach. */
export function CodeWait({
  code,
  expiresAt,
  onCancel,
  cantReachAfterMs,
  scanText,
  howText,
  codeLabel,
  cancelLabel,
  expiryTestID,
}: CodeWaitProps) {
  const p = useDesktopPalette();
  const [now, setNow] = useState(() => Date.now());
  const [since, setSince] = useState(() => Date.now());
  useEffect(() => {
    // A new code starts its own wait for the can't-reach note.
    const begun = Date.now();
    setSince(begun);
    setNow(begun);
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [code]);
  return (
    <>
      <SheetBody>{scanText}</SheetBody>
      {howText !== undefined && (
        <Text style={{ fontSize: 13, lineHeight: '18px', color: p.textMuted, marginTop: 6 }}>{howText}</Text>
      )}
      <View style={{ alignItems: 'center', marginTop: 14 }}>
        <TransferQrCode value={code} size={QR_SIZE} label={codeLabel} />
        <Text
          accessibilityLiveRegion="polite"
          testID={expiryTestID}
          style={{ fontSize: 13, lineHeight: '18px', color: p.textMuted, marginTop: 10, textAlign: 'center' }}
        >
          {R.expiresIn(mmss(expiresAt - now))}
        </Text>
      </View>
      {now - since >= cantReachAfterMs && <Note icon="wifi-outline" text={R.cantReach} />}
      <Buttons>
        <SmallButton label={cancelLabel} onPress={onCancel} />
      </Buttons>
    </>
  );
}
