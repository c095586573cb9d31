// A component that waits for its code draws it (or hands its failure to the error boundary) whichever of
// its first render, its effect and the code's arrival comes first.

import { act } from 'preact/test-utils';
import { render, type JSX } from 'preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../testing/fakeHost';
import { mount, type Mounted } from '../testing/render';
import { ErrorBoundary } from './ErrorBoundary';
import { lazyComponent, type LazyComponent } from './lazyComponent';

interface Gate {
  settle(): void;
  promise: Promise<(props: { name: string }) => JSX.Element>;
}

function gate(fails: boolean): Gate {
  let settle = () => {};
  const promise = new Promise<(props: { name: string }) => JSX.Element>((resolve, reject) => {
    settle = () => (fails ? reject(new Error('code did not load')) : resolve(({ name }) => <p data-testid="drawn">{name}</p>));
  });
  return { settle, promise };
}

/** Lets the code's settling and everything waiting on it run. */
const settled = (g: Gate) =>
  g.promise.then(
    () => undefined,
    () => undefined,
  );

type Order = (Lazy: LazyComponent<{ name: string }>, g: Gate) => Promise<Mounted>;

const page = (Lazy: LazyComponent<{ name: string }>) => (
  <ErrorBoundary>
    <Lazy name="Travel" />
  </ErrorBoundary>
);

const ORDERS: [string, Order][] = [
  [
    'before the first render',
    async (Lazy, g) => {
      const loading = Lazy.preload().catch(() => undefined);
      g.settle();
      await loading;
      return mount(page(Lazy));
    },
  ],
  [
    'between the first render and its effect',
    async (Lazy, g) => {
      const root = document.createElement('div');
      document.body.append(root);
      // Asked for ahead, as the page asks for the browser's code; the render runs now, and its effect
      // waits until the end of the act, after the code has settled.
      void Lazy.preload().catch(() => undefined);
      await act(async () => {
        render(page(Lazy), root);
        g.settle();
        await settled(g);
      });
      return { root, rerender: () => undefined, unmount: () => act(() => render(null, root)) };
    },
  ],
  [
    'after the effect, asked for ahead',
    async (Lazy, g) => {
      void Lazy.preload().catch(() => undefined);
      const mounted = mount(page(Lazy));
      expect(mounted.root.textContent).toBe('');
      g.settle();
      await settled(g);
      return mounted;
    },
  ],
  [
    'after the effect, which asked for it',
    async (Lazy, g) => {
      const mounted = mount(page(Lazy));
      expect(mounted.root.textContent).toBe('');
      g.settle();
      await settled(g);
      return mounted;
    },
  ],
];

let mounted: Mounted | null = null;

afterEach(() => {
  mounted?.unmount();
  mounted?.root.remove();
  mounted = null;
  delete window.__CORVINHALL__;
  vi.restoreAllMocks();
});

describe.each(ORDERS)('code that settles %s', (_name, order) => {
  it('is drawn', async () => {
    installFakeHost();
    const g = gate(false);
    mounted = await order(
      lazyComponent(() => g.promise),
      g,
    );
    await act(async () => undefined);
    expect(mounted.root.querySelector('[data-testid=drawn]')?.textContent).toBe('Travel');
  });

  it('that fails brings the error screen', async () => {
    installFakeHost();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const g = gate(true);
    mounted = await order(
      lazyComponent(() => g.promise),
      g,
    );
    await act(async () => undefined);
    expect(mounted.root.querySelector('[data-testid=screen-error]')).not.toBeNull();
    expect(mounted.root.querySelector('[data-testid=drawn]')).toBeNull();
  });
});
