// The screen shown when rendering anything beneath the root layout throws.
// Whatever broke, the vault is locked at once: the key is wiped (the wipe
// empties the host's cache and revokes object addresses), the clipboard is
// cleared if it still holds our secret, and "Try Again" starts a fresh page
// the way a lock does.

import { Component, type ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { tellStillShown } from '../bridge/shownNotice';
import { clipboardClearIfOurs } from '../bridge/hostCommands';
import { wipeDEK } from '../crypto/dekHolder';
import { leaveForFreshPage } from '../desktop/session/freshPageSequence';
import { onSystemLock } from '../desktop/session/lockCause';
import { useFirstScreenShown } from './firstScreen';

const COLORS = { background: '#1B2A4A', title: '#FFFFFF', text: '#CCCCCC', action: '#D4A35A' } as const;

export function lockAfterRenderError(): void {
  wipeDEK();
  clipboardClearIfOurs().catch(() => undefined);
}

export function ErrorScreen({ retry }: { error: unknown; retry: () => void }) {
  // A page that breaks as it starts still comes into sight at once.
  useFirstScreenShown(true);
  // The window covers the page when the session locks; this screen shows nothing of the vault, and stays.
  useEffect(() => onSystemLock(() => tellStillShown()), []);
  return (
    <div
      role="alert"
      data-testid="screen-error"
      style={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        flex: 1,
        minHeight: '100%',
        padding: 24,
        boxSizing: 'border-box',
        background: COLORS.background,
        fontFamily: 'system-ui, sans-serif',
      }}
    >
      <h1 style={{ color: COLORS.title, fontSize: 20, fontWeight: 600, margin: '0 0 8px' }}>Something went wrong</h1>
      <p style={{ color: COLORS.text, fontSize: 14, textAlign: 'center', margin: '0 0 24px' }}>
        Corvinhall encountered an unexpected error. Your data is safe.
      </p>
      <button
        type="button"
        class="error-retry"
        onClick={retry}
        style={{ color: COLORS.action, background: 'none', border: 'none', fontSize: 16, cursor: 'pointer', padding: 8 }}
      >
        Try Again
      </button>
    </div>
  );
}

interface State {
  error: unknown;
  failed: boolean;
}

export class ErrorBoundary extends Component<{ children?: ComponentChildren }, State> {
  override state: State = { error: null, failed: false };

  static override getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true };
  }

  override componentDidCatch(error: unknown): void {
    lockAfterRenderError();
    this.setState({ error, failed: true });
  }

  retry = (): void => {
    // A fresh page also ends anything the broken tree left running on the host
    // (an import session, a receive, a phone sync); when the host cannot reload, render again.
    void leaveForFreshPage(null, null).then((left) => {
      if (!left) this.setState({ error: null, failed: false });
    });
  };

  override render() {
    if (this.state.failed) return <ErrorScreen error={this.state.error} retry={this.retry} />;
    return this.props.children;
  }
}
