import { act } from 'preact/test-utils';

/** Types text into a field the way the web view reports it. */
export function typeInto(field: Element | null | undefined, text: string): void {
  if (!(field instanceof HTMLInputElement)) throw new Error('no field to type into');
  act(() => {
    field.value = text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export function pressEnter(field: Element | null | undefined): void {
  if (!field) throw new Error('no field');
  act(() => {
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  });
}
