import { UPDATE_HOST, WEBSITE_HOST } from '../../generated/config';
import type { UpdatesCopy } from './types';

export const UPDATES: UpdatesCopy = {
  ask: `Check for updates automatically? This contacts ${UPDATE_HOST}, which sees your internet address and app version. Nothing from your vault is sent.`,
  yes: 'Check automatically',
  no: 'No',
  available: (version) => `Update available: Corvinhall ${version}. Install and restart?`,
  install: 'Install and restart',
  later: 'Not now',
  installing: 'Installing the update…',
  upToDate: "You're up to date.",
  offline: "Couldn't check for updates. Try again later.",
  refused: `This update couldn't be verified, so it wasn't installed. Download Corvinhall from ${WEBSITE_HOST}.`,
  failed: `The update didn't install. Download Corvinhall from ${WEBSITE_HOST}.`,
  ok: 'OK',
  setting: 'Updates',
  settingOn: 'Check automatically',
  settingOff: "Don't check",
  settingHint: 'Help › Check for updates always works.',
};
