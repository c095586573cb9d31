import type { ReceiveSheetCopy } from './types';

// The match number is six digits; as a number it may have lost its leading zeros.
function splitMatchNumber(number: string | number): string {
  const digits = typeof number === 'number' ? String(Math.trunc(number)).padStart(6, '0') : number;
  return `${digits.slice(0, 3)} ${digits.slice(3)}`;
}

export const RECEIVE_SHEET: ReceiveSheetCopy = {
  title: 'Receive from your phone',
  intro:
    'Keep your phone and this computer on the same Wi-Fi. On your phone, open Corvinhall, go to Settings, then Move to a new phone, and tap Scan a code instead.',
  firewall: 'Your computer may ask whether Corvinhall can use the network. Allow it on private networks only.',
  showCode: 'Show the code',
  making: 'Getting the code ready…',
  scanThis: 'Scan this with your phone',
  codeLabel: 'Transfer code for your phone to scan',
  expiresIn: (timeLeft) => `This code works for ${timeLeft}`,
  cantReach:
    "Phone can't connect? Check that both are on the same Wi-Fi (guest and office Wi-Fi often block this), and that your firewall lets Corvinhall accept connections on private networks.",
  matchQuestion: (number) => `Do your phone and this computer both show ${splitMatchNumber(number)}?`,
  matchHint: 'Compare the number on both screens before you go on.',
  theyMatch: 'They match',
  theyDontMatch: "They don't match",
  waitingForPhone: 'Waiting for your phone…',
  preparing: 'Your phone is getting the vault ready…',
  receiving: (percent) => `Receiving your vault… ${percent}%`,
  resuming: (percent) => `Picking up where it stopped… ${percent}%`,
  restarted: "Your vault changed since the last try, so it's starting again.",
  keepOpen:
    'Keep Corvinhall open on your phone and on this computer until it finishes. If the connection drops, nothing is lost: make a new code within a day and it picks up where it stopped.',
  checking: 'Your vault is here. Checking it…',
  fromPhone: 'Sent from your phone',
  done: 'Your vault is on this computer.',
  newCode: 'Make a new code',
  cancel: 'Cancel',
  close: 'Close',
  unlockFirst: 'Unlock Corvinhall first, then receive.',
  failure: {
    'no-network': "This computer isn't connected to a network. Connect it to the same Wi-Fi as your phone, then try again.",
    expired: 'This code has expired. Make a new one.',
    handshake: "Your phone couldn't connect safely. Make a new code and try again.",
    version: 'Update Corvinhall on your phone and on this computer first.',
    cancelled: 'The transfer was stopped. Nothing on this computer changed.',
    closed: 'The connection dropped. Nothing on this computer changed. Make a new code to try again.',
    resumable: 'The connection dropped. Make a new code and scan it with your phone. It picks up where it stopped.',
    failed: "The vault didn't arrive intact, so nothing on this computer changed. Try again.",
  },
};
