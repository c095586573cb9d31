import { SmallButton, useDesktopPalette, type DesktopPalette } from '../../theme';
import { Text, View } from '../../ui';
import { ImportSheet } from '../importSheet/ImportSheet';
import type { ShowImported } from '../session/keptVault';
import { DESKTOP_COPY } from '../texts';
import { Buttons } from '../transfer/Buttons';
import { CodeWait } from '../transfer/CodeWait';
import { Note } from '../transfer/Note';
import { Sheet } from '../transfer/Sheet';
import { SheetBody } from '../transfer/SheetBody';
import { CANT_REACH_AFTER_MS, failureKey, percent, scrimCloses, spacedNumber, splitAround } from './receiveSheetState';
import { confirmNumber, finishReceiving, type TransferState } from './receiving';
import { useReceiveFlow, type ReceiveFlowOptions } from './useReceiveFlow';

export { CANT_REACH_AFTER_MS } from './receiveSheetState';

const R = DESKTOP_COPY.receiveSheet;

/** The sentence for a failed receive. */
export function failureText(state: { reason: string; canResume: boolean }): string {
  return R.failure[failureKey(state.reason, state.canResume)];
}

export interface ReceiveSheetProps extends ReceiveFlowOptions {
  onImported: ShowImported;
}

/** Receives a vault copy from the phone over the local network, then imports it. */
export function ReceiveSheet({ locked, onImported, onClose }: ReceiveSheetProps) {
  const p = useDesktopPalette();
  const { state, close, showCode } = useReceiveFlow({ locked, onClose });

  const { view } = state;

  if (view.kind === 'import') {
    return (
      <ImportSheet
        initialFile={null}
        transfer={{ key: view.key, onOutcome: (outcome) => void finishReceiving(outcome).catch(() => undefined) }}
        locked={locked}
        onImported={onImported}
        onClose={onClose}
      />
    );
  }

  const focusKey = view.kind === 'session' ? `session-${view.state.phase}` : view.kind;
  return (
    <Sheet
      title={R.title}
      scrimLabel={R.close}
      onScrimPress={scrimCloses(view) ? close : undefined}
      testID="receive-sheet"
      onEscape={close}
      focusKey={focusKey}
    >
      {(view.kind === 'intro' || view.kind === 'starting') && (
        <>
          <SheetBody>{R.intro}</SheetBody>
          <Note icon="shield-outline" text={R.firewall} />
          <Buttons>
            <SmallButton label={R.cancel} onPress={close} />
            <SmallButton
              primary
              label={view.kind === 'starting' ? R.making : R.showCode}
              onPress={showCode}
              disabled={view.kind === 'starting'}
            />
          </Buttons>
        </>
      )}
      {view.kind === 'error' && (
        <>
          <Text accessibilityRole="alert" style={{ fontSize: 14, lineHeight: '20px', color: p.danger }}>
            {R.failure[view.failure]}
          </Text>
          <Buttons>
            <SmallButton label={R.close} onPress={close} />
            <SmallButton primary label={R.newCode} onPress={showCode} />
          </Buttons>
        </>
      )}
      {view.kind === 'session' && <SessionView p={p} state={view.state} onClose={close} onNewCode={showCode} />}
    </Sheet>
  );
}

function SessionView({
  p,
  state,
  onClose,
  onNewCode,
}: {
  p: DesktopPalette;
  state: TransferState;
  onClose: () => void;
  onNewCode: () => void;
}) {
  switch (state.phase) {
    case 'waiting':
      return (
        <CodeWait
          code={state.code}
          expiresAt={state.expiresAt}
          onCancel={onClose}
          cantReachAfterMs={CANT_REACH_AFTER_MS}
          scanText={R.scanThis}
          codeLabel={R.codeLabel}
          cancelLabel={R.cancel}
          expiryTestID="code-expiry"
        />
      );
    case 'confirm': {
      const { shown, spoken } = spacedNumber(state.number);
      const [before, unit, after] = splitAround(R.matchQuestion(state.number), shown);
      return (
        <>
          <Text accessibilityRole="header" style={{ fontSize: 14, lineHeight: '20px', fontWeight: 600, color: p.text }}>
            {before}
            {/* The number is one unit: it never breaks between its two halves. */}
            <Text inline testID="match-question-number" style={{ whiteSpace: 'nowrap' }}>
              {unit}
            </Text>
            {after}
          </Text>
          <Text
            selectable={false}
            accessibilityLabel={spoken}
            testID="match-number"
            style={{
              fontSize: 34,
              fontWeight: 700,
              lineHeight: '44px',
              letterSpacing: 4,
              textAlign: 'center',
              whiteSpace: 'nowrap',
              color: p.text,
              margin: '14px 0',
            }}
          >
            {shown}
          </Text>
          <Text style={{ fontSize: 13, lineHeight: '18px', color: p.textMuted }}>{R.matchHint}</Text>
          {state.confirmedHere && (
            <Text accessibilityLiveRegion="polite" style={{ fontSize: 14, lineHeight: '20px', color: p.text, marginTop: 10 }}>
              {R.waitingForPhone}
            </Text>
          )}
          <Buttons>
            <SmallButton label={R.theyDontMatch} onPress={onClose} />
            {!state.confirmedHere && (
              <SmallButton primary label={R.theyMatch} onPress={() => void confirmNumber().catch(() => undefined)} />
            )}
          </Buttons>
        </>
      );
    }
    case 'preparing':
    case 'transferring':
    case 'received': {
      const value = percent(state);
      const text =
        state.phase === 'preparing'
          ? R.preparing
          : state.phase === 'received'
            ? R.checking
            : state.resumed
              ? R.resuming(value)
              : R.receiving(value);
      return (
        <>
          {state.phase === 'transferring' && state.restarted && (
            <Text style={{ fontSize: 14, lineHeight: '20px', color: p.text, marginBottom: 10 }}>{R.restarted}</Text>
          )}
          <View
            accessibilityRole="progressbar"
            accessibilityLiveRegion="polite"
            accessibilityLabel={text}
            accessibilityValue={{ min: 0, max: 100, now: value }}
          >
            <Text style={{ fontSize: 14, lineHeight: '20px', color: p.text }}>{text}</Text>
            <View style={{ height: 6, borderRadius: 3, backgroundColor: p.border, marginTop: 10, overflow: 'hidden' }}>
              <View style={{ height: 6, width: `${value}%`, backgroundColor: p.accent }} />
            </View>
          </View>
          <Note icon="information-circle-outline" text={R.keepOpen} />
          {state.phase !== 'received' && (
            <Buttons>
              <SmallButton label={R.cancel} onPress={onClose} />
            </Buttons>
          )}
        </>
      );
    }
    case 'failed':
      return (
        <>
          <Text
            accessibilityRole="alert"
            testID="receive-failure"
            style={{ fontSize: 14, lineHeight: '20px', color: state.canResume ? p.text : p.danger }}
          >
            {failureText(state)}
          </Text>
          <Buttons>
            <SmallButton label={R.close} onPress={onClose} />
            <SmallButton primary label={R.newCode} onPress={onNewCode} />
          </Buttons>
        </>
      );
    default:
      return null;
  }
}
