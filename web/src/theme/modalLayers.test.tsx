import { useRef } from 'preact/hooks';
import { afterEach, expect, test, vi } from 'vitest';
import { mount } from '../testing/render';
import { holdInert } from './inertHolds';
import { inTopLayer, overlayAbove, useModalLayer } from './modalLayers';
import { useInert } from './useInert';

function Layer({ id, level }: { id: string; level: number }) {
  const root = useRef<HTMLDivElement>(null);
  useModalLayer(root, level);
  return (
    <div ref={root} id={id}>
      <button>{id}</button>
    </div>
  );
}

// The page's shape: main content (panes, a bar, the browser's own overlays) and the page's sheets beside it.
function Page({ viewer = false, print = false, sheet = false, coverContent = false }) {
  const content = useRef<HTMLDivElement>(null);
  useInert(content, coverContent);
  return (
    <div id="page">
      <div ref={content} id="content">
        <div id="bar" />
        <div id="panes" />
        {viewer && <Layer id="viewer" level={20} />}
        {print && <Layer id="print" level={40} />}
      </div>
      <div id="sheets">{sheet && <Layer id="sheet" level={35} />}</div>
    </div>
  );
}

afterEach(() => {
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

const inert = (id: string) => document.getElementById(id)?.closest('[inert]') != null;
const IDS = ['content', 'bar', 'panes', 'viewer', 'print', 'sheets', 'sheet'];
const inertIds = () => IDS.filter((id) => document.getElementById(id) && inert(id));

test.each([
  [{}, []],
  [{ viewer: true }, ['bar', 'panes', 'sheets']],
  [{ print: true }, ['bar', 'panes', 'sheets']],
  [{ sheet: true }, ['content', 'bar', 'panes']],
  [{ viewer: true, sheet: true }, ['content', 'bar', 'panes', 'viewer']],
  // The content's dialog stands above the sheet.
  [{ print: true, sheet: true }, ['bar', 'panes', 'sheets', 'sheet']],
])('with %j open, everything outside the top overlay is inert: %j', (open, expected) => {
  mount(<Page {...open} />);
  expect(inertIds()).toEqual(expected);
});

test('closing the top overlay hands the page to the one beneath, and closing that frees it all', () => {
  const { rerender } = mount(<Page viewer sheet />);
  expect(inTopLayer(document.querySelector('#sheet button'))).toBe(true);
  expect(inTopLayer(document.querySelector('#viewer button'))).toBe(false);
  rerender(<Page viewer />);
  expect(inertIds()).toEqual(['bar', 'panes', 'sheets']);
  expect(inTopLayer(document.querySelector('#viewer button'))).toBe(true);
  rerender(<Page />);
  expect(inertIds()).toEqual([]);
  expect(document.querySelectorAll('[inert]')).toHaveLength(0);
});

test("the page's own cover and the overlay's hold one element: it stays inert until both let go", () => {
  const { rerender } = mount(<Page sheet coverContent />);
  rerender(<Page coverContent />);
  expect(inert('content')).toBe(true);
  rerender(<Page sheet />);
  expect(inert('content')).toBe(true);
  rerender(<Page />);
  expect(inert('content')).toBe(false);
});

test('what comes in beside an open overlay later is inert too', async () => {
  mount(<Page viewer />);
  const toast = document.createElement('div');
  document.getElementById('content')!.append(toast);
  await Promise.resolve();
  expect(toast.hasAttribute('inert')).toBe(true);
});

test('a release counts once, however often it is called', () => {
  const element = document.createElement('div');
  const first = holdInert(element);
  const second = holdInert(element);
  first();
  first();
  expect(element.hasAttribute('inert')).toBe(true);
  second();
  expect(element.hasAttribute('inert')).toBe(false);
});

test.each([
  [{ print: true }, 35, true],
  [{ print: true }, 40, false],
  [{ viewer: true }, 35, false],
  [{ sheet: true }, 30, false],
])('with %j open, an overlay of the content above %i: %s', (open, level, above) => {
  mount(<Page {...open} />);
  expect(overlayAbove(level, document.getElementById('content'))).toBe(above);
});

// The viewer with an audio player: its Close button, then the player (jsdom focuses it only with a tabindex).
function Viewer({ first = false }) {
  const root = useRef<HTMLDivElement>(null);
  useModalLayer(root, 20);
  const player = <audio controls tabIndex={0} aria-label="player" />;
  return (
    <div ref={root} id="viewer">
      {first && player}
      <button>Close</button>
      <div>{!first && player}</div>
    </div>
  );
}

function tab(backwards = false): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: backwards, bubbles: true, cancelable: true });
  document.activeElement!.dispatchEvent(event);
  return event;
}

const nextTask = () => new Promise((done) => setTimeout(done));
const waypoints = () => document.querySelectorAll('[data-tab-waypoint]');
const player = () => document.querySelector<HTMLElement>('audio')!;
const close = () => document.querySelector<HTMLElement>('#viewer button')!;

function mountViewer(first = false) {
  // jsdom lays nothing out: every element counts as shown.
  vi.spyOn(HTMLElement.prototype, 'getClientRects').mockReturnValue([{}] as unknown as DOMRectList);
  mount(<Viewer first={first} />);
}

test("Tab on a player at the overlay's end is the browser's, and a guard past it takes the focus round", async () => {
  mountViewer();
  player().focus();
  expect(tab().defaultPrevented).toBe(false);
  // The browser goes round the player's own controls; past the last, it reaches the guard.
  const guard = document.getElementById('viewer')!.lastElementChild as HTMLElement;
  expect(guard.hasAttribute('data-tab-waypoint')).toBe(true);
  guard.focus();
  expect(document.activeElement).toBe(close());
  await nextTask();
  expect(waypoints()).toHaveLength(0);
});

test("Shift+Tab on a player at the overlay's start is the browser's, with a guard before it", async () => {
  mountViewer(true);
  player().focus();
  expect(tab(true).defaultPrevented).toBe(false);
  const guard = document.getElementById('viewer')!.firstElementChild as HTMLElement;
  expect(guard.hasAttribute('data-tab-waypoint')).toBe(true);
  guard.focus();
  expect(document.activeElement).toBe(close());
  await nextTask();
  expect(waypoints()).toHaveLength(0);
});

test('Shift+Tab from Close goes round into the player from just after it, for its last control', async () => {
  mountViewer();
  close().focus();
  expect(tab(true).defaultPrevented).toBe(false);
  expect(document.activeElement).toBe(player().nextElementSibling);
  expect(waypoints()).toHaveLength(1);
  // Without the browser's move (jsdom makes none), the focus lands on the player itself.
  await nextTask();
  expect(waypoints()).toHaveLength(0);
  expect(document.activeElement).toBe(player());
});

test("Tab from Close into the player is the browser's; from the last control of an overlay without one, the page wraps", async () => {
  mountViewer();
  close().focus();
  expect(tab().defaultPrevented).toBe(false);
  expect(document.activeElement).toBe(close());
  expect(waypoints()).toHaveLength(0);
  // From the last control of an overlay without a player, the page wraps at once.
  player().remove();
  expect(tab().defaultPrevented).toBe(true);
  expect(document.activeElement).toBe(close());
});

test('from outside the overlay, Tab goes to its first stop and Shift+Tab into the player, from just after it', () => {
  mountViewer();
  close().blur();
  expect(document.activeElement).toBe(document.body);
  expect(tab().defaultPrevented).toBe(true);
  expect(document.activeElement).toBe(close());
  close().blur();
  expect(tab(true).defaultPrevented).toBe(false);
  expect(document.activeElement).toBe(player().nextElementSibling);
});
