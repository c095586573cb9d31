import { ConfirmDialog, type ConfirmDialogProps } from '../../theme/ConfirmDialog';
import { DESKTOP_COPY } from '../texts';
import type { UpdatePrompt as Prompt } from './updateFlow';
import type { DesktopUpdates } from './useDesktopUpdates';

const U = DESKTOP_COPY.updates;
const nothing = () => {};

export type UpdateActions = Pick<DesktopUpdates, 'answer' | 'install' | 'dismiss'>;

/** The dialog for a prompt: its message, its buttons and what each one does. */
export function updateDialog(prompt: Prompt, actions: UpdateActions): ConfirmDialogProps {
  switch (prompt.kind) {
    case 'ask':
      return {
        message: U.ask,
        cancelLabel: U.no,
        confirmLabel: U.yes,
        cancelIsPrimary: true,
        onConfirm: () => actions.answer('on'),
        onCancel: () => actions.answer('off'),
      };
    case 'available':
      return {
        message: U.available(prompt.version),
        cancelLabel: U.later,
        confirmLabel: U.install,
        onConfirm: actions.install,
        onCancel: actions.dismiss,
      };
    case 'installing':
      // Nothing closes it: it stays until the program ends or a failure replaces it.
      return { message: U.installing, confirmLabel: U.ok, onConfirm: nothing, onCancel: nothing };
    case 'upToDate':
      return { message: U.upToDate, confirmLabel: U.ok, onConfirm: actions.dismiss, onCancel: actions.dismiss };
    case 'problem':
      return { message: U[prompt.problem], confirmLabel: U.ok, onConfirm: actions.dismiss, onCancel: actions.dismiss };
  }
}

/** The update question or result, drawn above the sheets. */
export function UpdatePrompt({ prompt, actions }: { prompt: Prompt | null; actions: UpdateActions }) {
  if (prompt === null) return null;
  return <ConfirmDialog key={prompt.kind} {...updateDialog(prompt, actions)} />;
}
