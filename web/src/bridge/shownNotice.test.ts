import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// Each case runs on a page of its own: the notice keeps, per page, whether the first screen was told.
async function freshPage() {
  vi.resetModules();
  let shown = 0;
  window.__CORVINHALL__ = {
    invoke: async () => null,
    listen: async () => () => undefined,
    channel: () => ({ id: 1 }),
    version: async () => '1.0.0',
    shown: () => void ++shown,
  };
  const notice = await import('./shownNotice');
  return { notice, shown: () => shown };
}

describe('shown notices', () => {
  let frames: FrameRequestCallback[] = [];
  const paint = (count: number) => {
    for (let i = 0; i < count; i++) {
      const due = frames;
      frames = [];
      for (const callback of due) callback(0);
    }
  };

  beforeEach(() => {
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    delete window.__CORVINHALL__;
  });

  it.each([
    // [what the page says, in order; how many notices reach the window]
    [['first'], 1],
    [['first', 'first'], 1],
    [['still'], 0],
    [['still', 'first'], 1],
    [['first', 'still'], 2],
    [['first', 'still', 'still'], 3],
  ] as const)('%j tells the window %i times, each two frames on', async (says, told) => {
    const { notice, shown } = await freshPage();
    for (const say of says) {
      if (say === 'first') notice.tellFirstScreenShown();
      else notice.tellStillShown();
    }
    paint(1);
    expect(shown()).toBe(0);
    paint(1);
    expect(shown()).toBe(told);
  });

  it('a page without a host tells nothing and does not throw', async () => {
    const { notice } = await freshPage();
    delete window.__CORVINHALL__;
    notice.tellFirstScreenShown();
    expect(() => paint(2)).not.toThrow();
  });
});
