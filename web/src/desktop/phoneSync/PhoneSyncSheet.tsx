import type { DirectSyncSession, DirectSyncState } from '../../directSync/session';
import { SmallButton, useDesktopPalette, type DesktopPalette } from '../../theme';
import { Text, View } from '../../ui';
import { DESKTOP_COPY } from '../texts';
import { Buttons } from '../transfer/Buttons';
import { CodeWait } from '../transfer/CodeWait';
import { Note } from '../transfer/Note';
import { Sheet } from '../transfer/Sheet';
import { SheetBody } from '../transfer/SheetBody';
import { startPhoneSync } from './phoneSync';
import { CANT_REACH_AFTER_MS, doneLines, failureText, scrimCloses } from './phoneSyncSheetState';
import { usePhoneSyncSession, type PhoneSyncSessionOptions } from './usePhoneSyncSession';

const T = DESKTOP_COPY.phoneSync;
const R = DESKTOP_COPY.receiveSheet;

export interface PhoneSyncSheetProps extends Omit<PhoneSyncSessionOptions, 'start'> {
  start?: (vaultId: string) => DirectSyncSession;
}

/** Shows a sync code and runs a direct sync with the phone that scans it. */
export function PhoneSyncSheet({ vaultId, locked, onResult, onClose, start = startPhoneSync }: PhoneSyncSheetProps) {
  const p = useDesktopPalette();
  const { view, close, showCode } = usePhoneSyncSession({ vaultId, locked, onResult, onClose, start });

  const focusKey = view.kind === 'session' ? `session-${view.state.phase}` : view.kind;
  return (
    <Sheet
      title={T.title}
      scrimLabel={T.close}
      onScrimPress={scrimCloses(view) ? close : undefined}
      testID="phone-sync-sheet"
      onEscape={close}
      focusKey={focusKey}
    >
      {view.kind === 'intro' ? (
        <>
          <SheetBody>{T.intro}</SheetBody>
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
          <SheetBody>{T.making}</SheetBody>
        </View>
      );
    case 'waiting':
      return (
        <CodeWait
          code={state.code}
          expiresAt={state.expiresAt}
          onCancel={onClose}
          cantReachAfterMs={CANT_REACH_AFTER_MS}
          scanText={T.scanThis}
          howText={T.how}
          codeLabel={T.codeLabel}
          cancelLabel={T.cancel}
          expiryTestID="phone-sync-expiry"
        />
      );
    case 'connecting':
      return (
        <>
          <View accessibilityLiveRegion="polite">
            <SheetBody>{T.connecting}</SheetBody>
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
            <SheetBody>{T.syncing(state.peerName ?? '')}</SheetBody>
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
            <SheetBody>{lines.summary}</SheetBody>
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
