import { describe, expect, it } from 'vitest';
import { acceptStage, type AcceptStage } from './acceptTable';

describe('the stage the accept table reads', () => {
  const cases: [string, boolean, boolean, boolean, AcceptStage][] = [
    ['nothing proven yet', false, false, false, 'hello'],
    ['the proof comes before anything else, whatever else is set', false, true, true, 'hello'],
    ['proven, waiting for INFO', true, false, false, 'proven'],
    ['no merge counts before INFO', true, false, true, 'proven'],
    ['INFO in, nothing pushed', true, true, false, 'ready'],
    ['a push being applied', true, true, true, 'merging'],
  ];
  it.each(cases)('%s', (_n, peerProven, infoReceived, mergePending, stage) => {
    expect(acceptStage({ peerProven, infoReceived, mergePending })).toBe(stage);
  });
});
