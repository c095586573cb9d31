import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { mount, type Mounted } from '../../../testing/render';
import { useNextFrameValue } from './useNextFrameValue';

let mounted: Mounted | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
});

describe('useNextFrameValue', () => {
  it('renders each value first with the one before it, then with itself', () => {
    const seen: [string, string][] = [];
    function Probe({ value }: { value: string }) {
      seen.push([value, useNextFrameValue(value, 'none')]);
      return null;
    }
    mounted = mount(<Probe value="a" />);
    act(() => mounted!.rerender(<Probe value="b" />));
    act(() => mounted!.rerender(<Probe value="b" />));
    expect(seen).toEqual([
      ['a', 'none'],
      ['a', 'a'],
      ['b', 'a'],
      ['b', 'b'],
      ['b', 'b'],
    ]);
  });
});
