import { act } from 'preact/test-utils';
import { afterEach, expect, test } from 'vitest';
import { mount } from '../testing/render';
import { ConfirmDialog } from './ConfirmDialog';
import { FOCUS_FALLBACK_ATTRIBUTE } from './focusReturn';
import { Overlay } from './Overlay';
import { ThemeProvider } from './ThemeProvider';

// The focus goes back through the overlay's modal layer once the page behind has let go of inert.
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 5)));

interface PageProps {
  dialog?: boolean;
  sheet?: boolean;
  opener?: boolean;
  openerDisabled?: boolean;
}

function Page({ dialog = false, sheet = false, opener = true, openerDisabled = false }: PageProps) {
  return (
    <ThemeProvider>
      <div id="list">
        <button id="row" {...{ [FOCUS_FALLBACK_ATTRIBUTE]: '' }}>
          Row
        </button>
        {opener && (
          <button id="opener" disabled={openerDisabled}>
            Delete
          </button>
        )}
        <button id="other">Other</button>
      </div>
      {sheet && (
        <Overlay level={35} scrimLabel="Close" onScrimPress={() => {}} width={400} role="dialog" label="Sheet">
          <button id="sheet-control">In the sheet</button>
        </Overlay>
      )}
      {dialog && <ConfirmDialog message="Delete it?" confirmLabel="Delete" onConfirm={() => {}} onCancel={() => {}} />}
    </ThemeProvider>
  );
}

afterEach(() => {
  document.body.innerHTML = '';
});

const focusedId = () => (document.activeElement as HTMLElement | null)?.id || document.activeElement?.tagName;

// What changes behind the dialog while it is open, and where the focus is once it closes.
test.each<[string, PageProps, string]>([
  ['goes back to the control that had it', {}, 'opener'],
  ['goes to the fallback when that control is gone', { opener: false }, 'row'],
  ['goes to the fallback when that control can no longer take it', { openerDisabled: true }, 'row'],
  ['goes back into the sheet beneath when the dialog over it closes', { sheet: true }, 'sheet-control'],
])('as a dialog closes, the focus %s', async (_, behind, expected) => {
  const start = behind.sheet ? 'sheet-control' : 'opener';
  const { rerender } = mount(<Page sheet={behind.sheet} />);
  document.getElementById(start)!.focus();
  expect(focusedId()).toBe(start);

  rerender(<Page sheet={behind.sheet} dialog />);
  // The dialog takes the focus as it opens.
  expect(document.activeElement?.closest('[role="alertdialog"]')).not.toBeNull();
  rerender(<Page {...behind} dialog />);

  rerender(<Page {...behind} />);
  await settle();
  expect(focusedId()).toBe(expected);
});

test('focus that something else took as the dialog closed stays there', async () => {
  const { rerender } = mount(<Page />);
  document.getElementById('opener')!.focus();
  rerender(<Page dialog />);
  rerender(<Page />);
  document.getElementById('other')!.focus();
  await settle();
  expect(focusedId()).toBe('other');
});
