// The state a session shows its screen, and who listens to it. "done" and
// "failed" are final: nothing is published after either.

import type { DirectSyncState } from './sessionTypes';

type Listener = (state: DirectSyncState) => void;

export class SessionState {
  private state: DirectSyncState = { phase: 'starting' };
  private listeners: Listener[] = [];

  get current(): DirectSyncState {
    return this.state;
  }

  isFinal(): boolean {
    return this.state.phase === 'done' || this.state.phase === 'failed';
  }

  publish(next: DirectSyncState): void {
    if (this.isFinal()) return;
    this.state = next;
    for (const l of this.listeners.slice()) {
      try {
        l(next);
      } catch {
        // A failing listener must not stop the session or the other listeners.
      }
    }
  }

  subscribe(l: Listener): () => void {
    this.listeners = [...this.listeners, l];
    return () => {
      this.listeners = this.listeners.filter((x) => x !== l);
    };
  }
}
