import { useEffect, useRef, useState } from 'preact/hooks';
import type { DirectSyncSession, DirectSyncState } from '../../directSync/session';
import { SmallButton, useDesktopPalette, useEscape, type DesktopPalette } from '../../theme';
import { Text, View } from '../../ui';
import { DESKTOP_COPY } from '../texts';
import { Buttons } from '../transfer/Buttons';
import { mmss } from '../transfer/countdown';
import { Note } from '../transfer/Note';
import { Sheet } from '../transfer/Sheet';
import { TransferQrCode } from '../transfer/TransferQrCode';
import { startPhoneSync, type DesktopSyncOutcome } from './phoneSync';
import {
  doneLines,
  failureText,
  scrimCloses,
  sheetSessions,
  showsCantReach,
  type PhoneSyncView,
  type SheetSessions,
} from './phoneSyncSheetState';

const T = DESKTOP_COPY.phoneSync;
const R = DESKTOP_COPY.receiveSheet;
const QR_SIZE = 240;

export interface PhoneSyncSheetProps {
  vaultId: string;
  /** True once the vault is locked: the sheet closes and its session stops. */
  locked: boolean;
  onResult: (outcome: DesktopSyncOutcome) => void;
  onClose: () => void;
  start?: (vaultId: string) => DirectSyncSession;
}

/** Shows a sync code and runs a direct sync with the phone that scans it. */
export function PhoneSyncSheet({ vaultId, locked, onResult, onClose, start = startPhoneSync }: PhoneSyncSheetProps) {
  const p = useDesktopPalette();
  const [view, setView] = useState<PhoneSyncView>({ kind: 'intro' });
  const resultRef = useRef(onResult);
  resultRef.current = onResult;
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const sessions = useRef<SheetSessions | null>(null);
  if (!sessions.current) {
    sessions.current = sheetSessions({
      vaultId,
      start,
      onView: setView,
      onResult: (outcome) => resultRef.current(outcome),
    });
  }

  const close = () => {
    sessions.current?.cancel();
    closeRef.current();
  };
  const showCode = () => sessions.current?.showCode();

  // Unmounting or leaving the page stops the session.
  useEffect(() => () => sessions.current?.cancel(), []);

  useEffect(() => {
    if (locked) close();
  }, [locked]);

  useEscape(close);

  const focusKey = view.kind === 'session' ? `session-${view.state.phase}` : view.kind;
  return (
    <Sheet
      title={T.title}
      scrimLabel={T.close}
      onScrimPress={scrimCloses(view) ? close : undefined}
      testID="phone-sync-sheet"
      focusKey={focusKey}
    >
      {view.kind === 'intro' ? (
        <>
          <Body p={p}>{T.intro}</Body>
          <Note icon="shield-outline" text={R.firewall} />
          <Buttons>
            <SmallButton label={T.cancel} onPress={close} />
            <SmallButton primary label={T.showCode} onPress={showCode} />
          </Buttons>
        </>
      ) : (
        <SessionView p={p} state={view.state} onClose={close} onAgain={showCode} />
      )}
    </Sheet>
  );
}

function Body({ p, children }: { p: DesktopPalette; children: string }) {
  return <Text style={{ fontSize: 14, lineHeight: '20px', color: p.text }}>{children}</Text>;
}

function SessionView({
  p,
  state,
  onClose,
  onAgain,
}: {
  p: DesktopPalette;
  state: DirectSyncState;
  onClose: () => void;
  onAgain: () => void;
}) {
  switch (state.phase) {
    case 'starting':
      return (
        <View accessibilityLiveRegion="polite">
          <Body p={p}>{T.making}</Body>
        </View>
      );
    case 'waiting':
      return <Waiting p={p} code={state.code} expiresAt={state.expiresAt} onCancel={onClose} />;
    case 'connecting':
      return (
        <>
          <View accessibilityLiveRegion="polite">
            <Body p={p}>{T.connecting}</Body>
          </View>
          <Note icon="information-circle-outline" text={T.keepOpen} />
          <Buttons>
            <SmallButton label={T.cancel} onPress={onClose} />
          </Buttons>
        </>
      );
    case 'syncing':
      return (
        <>
          <View accessibilityLiveRegion="polite">
            <Body p={p}>{T.syncing(state.peerName ?? '')}</Body>
            {state.files > 0 && (
              <Text testID="phone-sync-files" style={{ fontSize: 13, lineHeight: '18px', color: p.textMuted, marginTop: 6 }}>
                {T.files(state.files)}
              </Text>
            )}
          </View>
          <Note icon="information-circle-outline" text={T.keepOpen} />
          <Buttons>
            <SmallButton label={T.cancel} onPress={onClose} />
          </Buttons>
        </>
      );
    case 'done': {
      const lines = doneLines(state.outcome);
      return (
        <>
          <View accessibilityRole="alert" testID="phone-sync-done">
            <Body p={p}>{lines.summary}</Body>
            {lines.waiting && (
              <Text style={{ fontSize: 14, lineHeight: '20px', color: p.text, marginTop: 8 }}>{lines.waiting}</Text>
            )}
          </View>
          {lines.passwordChanged && <Note icon="key-outline" text={T.passwordChanged} />}
          <Buttons>
            <SmallButton primary label={T.done} onPress={onClose} />
          </Buttons>
        </>
      );
    }
    case 'failed':
      return (
        <>
          <Text
            accessibilityRole="alert"
            testID="phone-sync-failure"
            style={{ fontSize: 14, lineHeight: '20px', color: state.reason === 'cancelled' ? p.text : p.danger }}
          >
            {failureText(state.reason)}
          </Text>
          <Buttons>
            <SmallButton label={T.close} onPress={onClose} />
            <SmallButton primary label={T.again} onPress={onAgain} />
          </Buttons>
        </>
      );
  }
}

function Waiting({ p, code, expiresAt, onCancel }: { p: DesktopPalette; code: string; expiresAt: number; onCancel: () => void }) {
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
      <Body p={p}>{T.scanThis}</Body>
      <Text style={{ fontSize: 13, lineHeight: '18px', color: p.textMuted, marginTop: 6 }}>{T.how}</Text>
      <View style={{ alignItems: 'center', marginTop: 14 }}>
        <TransferQrCode value={code} size={QR_SIZE} label={T.codeLabel} />
        <Text
          accessibilityLiveRegion="polite"
          testID="phone-sync-expiry"
          style={{ fontSize: 13, lineHeight: '18px', color: p.textMuted, marginTop: 10, textAlign: 'center' }}
        >
          {R.expiresIn(mmss(expiresAt - now))}
        </Text>
      </View>
      {showsCantReach(now, since) && <Note icon="wifi-outline" text={R.cantReach} />}
      <Buttons>
        <SmallButton label={T.cancel} onPress={onCancel} />
      </Buttons>
    </>
  );
}
