import { expect, it } from 'vitest';
import { mmss } from './countdown';

it.each([
  [180000, '3:00'],
  [179001, '3:00'],
  [179000, '2:59'],
  [60000, '1:00'],
  [59001, '1:00'],
  [59000, '0:59'],
  [9500, '0:10'],
  [1, '0:01'],
  [0, '0:00'],
  [-5000, '0:00'],
  [Number.NaN, '0:00'],
  [600000, '10:00'],
])('mmss(%d) is %s', (ms, text) => {
  expect(mmss(ms)).toBe(text);
});
