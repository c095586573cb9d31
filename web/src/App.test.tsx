import { render } from 'preact';
import { afterEach, expect, test, vi } from 'vitest';
import { App } from './App';
import { COMMAND_NAMES } from './generated/config';

afterEach(() => {
  delete window.__CORVINHALL__;
  document.body.innerHTML = '';
});

test('shows the product name and the version the host reports', async () => {
  window.__CORVINHALL__ = {
    invoke: () => Promise.reject(new Error('unused')),
    listen: () => Promise.resolve(() => {}),
    channel: () => ({ id: 1 }),
    version: () => Promise.resolve('1.0.0'),
  };
  const root = document.createElement('div');
  document.body.append(root);
  render(<App />, root);
  expect(root.querySelector('h1')?.textContent).toBe('Corvinhall');
  await vi.waitFor(() => expect(root.querySelector('[data-testid="version"]')?.textContent).toBe('Version 1.0.0'));
});

test('the generated command list holds the 42 host commands once each', () => {
  expect(COMMAND_NAMES).toHaveLength(42);
  expect(new Set(COMMAND_NAMES).size).toBe(42);
});
