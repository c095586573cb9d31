import type { ImportTarget, OpenedBackup } from '../../backup/importFlow';
import { ChoiceGroup, Input, SmallButton, useDesktopPalette, type DesktopPalette } from '../../theme';
import { Icon, Text, View, type StyleProp } from '../../ui';
import { DESKTOP_COPY } from '../texts';
import { textStart } from '../../lib/textStart';
import { Buttons } from '../transfer/Buttons';
import { Sheet } from '../transfer/Sheet';
import { reviewOf, type ImportSheetState, type InfoMessage } from './importSheetState';
import { targetChoices, targetKey, targetOf } from './targetChoices';
import { useImportFlow, type ImportFlowOptions } from './useImportFlow';
import { when } from './when';

const T = DESKTOP_COPY.importSheet;

export type ImportSheetProps = ImportFlowOptions;

/** Imports a phone backup into the desktop copy, step by step. */
export function ImportSheet(props: ImportSheetProps) {
  const p = useDesktopPalette();
  const { state, withTransfer, ...on } = useImportFlow(props);
  const { step } = state;
  const title = withTransfer ? DESKTOP_COPY.receiveSheet.title : T.title;
  return (
    <Sheet
      title={title}
      scrimLabel={T.cancel}
      onScrimPress={on.cancel}
      testID="import-sheet"
      onEscape={on.cancel}
      focusKey={step.kind === 'done' ? `done-${step.deleted}` : step.kind}
      low={props.locked}
    >
      {(step.kind === 'choose' || step.kind === 'passphrase') && <Paragraph p={p}>{T.intro}</Paragraph>}
      {step.kind === 'choose' && (
        <>
          <Buttons>
            <SmallButton primary label={T.choose} onPress={on.choose} />
          </Buttons>
          <Muted p={p} style={{ marginTop: 10, textAlign: 'right' }}>
            {T.dropHint}
          </Muted>
        </>
      )}
      {(step.kind === 'passphrase' || step.kind === 'opening') && (
        <PassphraseStep
          p={p}
          state={state}
          transfer={withTransfer}
          onChange={on.setPassphrase}
          onSubmit={on.submitPassphrase}
          onChoose={on.choose}
        />
      )}
      {step.kind === 'review' && (
        <ReviewStep
          p={p}
          state={state}
          transfer={withTransfer}
          onTarget={on.chooseTarget}
          onTyped={on.setTyped}
          onCancel={on.cancel}
          onImport={on.startImport}
        />
      )}
      {step.kind === 'importing' && (
        <View
          accessibilityRole="progressbar"
          accessibilityLabel={T.importing(step.done, step.total)}
          accessibilityValue={{ min: 0, max: step.total, now: step.done }}
        >
          <Paragraph p={p}>{T.importing(step.done, step.total)}</Paragraph>
        </View>
      )}
      {step.kind === 'done' && (
        <DoneStep
          p={p}
          skipped={step.skipped}
          deleted={step.deleted}
          folder={state.file?.folder ?? ''}
          transfer={withTransfer}
          onKeep={on.keepFile}
          onDelete={on.deleteFile}
          onClose={on.close}
        />
      )}
      {step.kind === 'info' && (
        <>
          <Text accessibilityRole="alert" style={{ fontSize: 14, lineHeight: '20px', color: p.text }}>
            {infoText(step.message)}
          </Text>
          <Buttons>
            <SmallButton primary label={T.close} onPress={on.cancel} />
          </Buttons>
        </>
      )}
      {state.error !== null && (
        <Text
          accessibilityRole="alert"
          testID="import-error"
          style={{ marginTop: 14, fontSize: 13, lineHeight: '18px', color: p.danger }}
        >
          {state.error}
        </Text>
      )}
    </Sheet>
  );
}

function infoText(message: InfoMessage): string {
  if (message.kind === 'upToDate') return T.upToDate;
  if (message.kind === 'older') return T.older(when(message.copyTime));
  return message.text;
}

interface Painted {
  p: DesktopPalette;
}

function Paragraph({ p, children, style }: Painted & { children: string; style?: StyleProp }) {
  return <Text style={[{ fontSize: 14, lineHeight: '20px', color: p.text, marginBottom: 10 }, style]}>{children}</Text>;
}

function Muted({ p, children, style }: Painted & { children: string; style?: StyleProp }) {
  return <Text style={[{ fontSize: 13, lineHeight: '18px', color: p.textMuted }, style]}>{children}</Text>;
}

function FileRow({ p, name }: Painted & { name: string }) {
  return (
    <View testID="import-file" style={{ flexDirection: 'row', alignItems: 'center', marginBottom: 12, minWidth: 0 }}>
      <Icon name="document-lock-outline" size={18} color={p.textMuted} style={{ marginRight: 8 }} />
      <Text numberOfLines={1} style={{ flex: 1, minWidth: 0, fontSize: 14, lineHeight: '20px', fontWeight: 600, color: p.text }}>
        {name}
      </Text>
    </View>
  );
}

function PassphraseStep({
  p,
  state,
  transfer,
  onChange,
  onSubmit,
  onChoose,
}: Painted & {
  state: ImportSheetState;
  transfer: boolean;
  onChange: (text: string) => void;
  onSubmit: () => void;
  onChoose: () => void;
}) {
  const opening = state.step.kind === 'opening';
  const name = transfer ? DESKTOP_COPY.receiveSheet.fromPhone : (state.file?.name ?? '');
  return (
    <>
      <FileRow p={p} name={name} />
      {!transfer && (
        <>
          <Input
            label={DESKTOP_COPY.setup.passphraseLabel}
            accessibilityHint={DESKTOP_COPY.setup.passphraseHint}
            secureTextEntry
            autoFocus
            autoCapitalize="none"
            autoCorrect={false}
            editable={!opening}
            value={state.passphrase}
            onChangeText={onChange}
            onSubmitEditing={onSubmit}
          />
          <Muted p={p} style={{ marginTop: -8 }}>
            {DESKTOP_COPY.setup.passphraseHint}
          </Muted>
        </>
      )}
      <Buttons>
        {!transfer && <SmallButton label={DESKTOP_COPY.setup.chooseAnother} onPress={onChoose} disabled={opening} />}
        <SmallButton
          primary
          label={opening ? T.opening : T.open}
          onPress={onSubmit}
          disabled={opening || state.passphrase === ''}
        />
      </Buttons>
    </>
  );
}

function ReviewStep({
  p,
  state,
  transfer,
  onTarget,
  onTyped,
  onCancel,
  onImport,
}: Painted & {
  state: ImportSheetState;
  transfer: boolean;
  onTarget: (target: ImportTarget) => void;
  onTyped: (text: string) => void;
  onCancel: () => void;
  onImport: () => void;
}) {
  const opened = state.opened!;
  const check = opened.check as Extract<OpenedBackup['check'], { status: 'ready' }>;
  const r = reviewOf(state);
  const counts =
    r.counts.kind === 'counts'
      ? T.counts(r.counts.n, r.counts.m)
      : r.counts.kind === 'countsNew'
        ? T.countsNew(r.counts.n, textStart(opened.vaultName))
        : T.backupHas(r.counts.n);
  const chosen = state.target;
  return (
    <>
      <FileRow p={p} name={transfer ? DESKTOP_COPY.receiveSheet.fromPhone : (state.file?.name ?? '')} />
      <Paragraph p={p}>{T.madeOn(when(opened.createdAt))}</Paragraph>
      {check.target === null && (
        <>
          <Paragraph p={p}>{T.pickTarget}</Paragraph>
          <View style={{ marginBottom: 2 }}>
            <ChoiceGroup
              name={T.pickTarget}
              choices={targetChoices(check.choices)}
              selected={targetKey(chosen)}
              onChoose={(key) => {
                const target = targetOf(check.choices, key);
                if (target) onTarget(target);
              }}
            />
          </View>
        </>
      )}
      <Paragraph p={p}>{counts}</Paragraph>
      {r.copyTime !== null && !r.older && <Paragraph p={p}>{T.copyMadeOn(when(r.copyTime))}</Paragraph>}
      {r.fewer > 0 && (
        <Text accessibilityRole="alert" style={{ fontSize: 14, lineHeight: '20px', color: p.text, marginBottom: 10 }}>
          {T.fewer(r.fewer)}
        </Text>
      )}
      {r.older && r.copyTime !== null && (
        <Text accessibilityRole="alert" style={{ fontSize: 14, lineHeight: '20px', color: p.danger, marginBottom: 10 }}>
          {T.older(when(r.copyTime))}
        </Text>
      )}
      {r.shrink && (
        <View
          style={{
            borderLeftWidth: 3,
            borderLeftStyle: 'solid',
            borderLeftColor: p.danger,
            paddingLeft: 12,
            marginBottom: 6,
          }}
        >
          <Text accessibilityRole="alert" style={{ fontSize: 14, lineHeight: '20px', color: p.text, marginBottom: 10 }}>
            {T.shrink(opened.backupItems, r.desktopItems ?? 0)}
          </Text>
          <Input
            label={T.shrinkType}
            autoCapitalize="characters"
            autoCorrect={false}
            value={state.typed}
            onChangeText={onTyped}
            onSubmitEditing={onImport}
          />
        </View>
      )}
      <Buttons>
        <SmallButton label={T.cancel} onPress={onCancel} />
        <SmallButton primary label={T.importButton} onPress={onImport} disabled={!r.canImport} />
      </Buttons>
    </>
  );
}

function DoneStep({
  p,
  skipped,
  deleted,
  folder,
  transfer,
  onKeep,
  onDelete,
  onClose,
}: Painted & {
  skipped: number;
  deleted: 'no' | 'kept' | 'yes' | 'failed';
  folder: string;
  transfer: boolean;
  onKeep: () => void;
  onDelete: () => void;
  onClose: () => void;
}) {
  const doneText = transfer ? DESKTOP_COPY.receiveSheet.done : T.done;
  return (
    <>
      <Text accessibilityRole={skipped > 0 ? 'alert' : undefined} style={{ fontSize: 14, lineHeight: '20px', color: p.text }}>
        {skipped > 0 ? `${doneText} ${T.skipped(skipped)}` : doneText}
      </Text>
      <Muted p={p} style={{ marginTop: 6 }}>
        {T.unlockToSee}
      </Muted>
      {deleted === 'no' && (
        <>
          <Paragraph p={p} style={{ marginTop: 14, marginBottom: 0 }}>
            {T.deleteOffer(folder)}
          </Paragraph>
          <Buttons>
            <SmallButton label={T.keepFile} onPress={onKeep} />
            <SmallButton primary label={T.deleteFile} onPress={onDelete} />
          </Buttons>
        </>
      )}
      {deleted === 'yes' && (
        <Text accessibilityRole="alert" style={{ marginTop: 14, fontSize: 14, lineHeight: '20px', color: p.text }}>
          {T.deleted}
        </Text>
      )}
      {deleted === 'failed' && (
        <Text accessibilityRole="alert" style={{ marginTop: 14, fontSize: 14, lineHeight: '20px', color: p.danger }}>
          {T.deleteFailed}
        </Text>
      )}
      {deleted !== 'no' && (
        <Buttons>
          <SmallButton primary label={T.close} onPress={onClose} />
        </Buttons>
      )}
    </>
  );
}
