import type { RecordKind } from '../../../db/repositories';
import type { IconName } from '../../../generated/icons';

export type CoreSectionId = 'passwords' | 'documents' | 'notes' | 'messages' | 'emergency';
export type SectionId = CoreSectionId | RecordKind;

export interface BrowserSection {
  id: SectionId;
  title: string;
  icon: IconName;
}

export const CORE_SECTIONS: readonly BrowserSection[] = Object.freeze([
  { id: 'passwords', title: 'Passwords', icon: 'key-outline' },
  { id: 'documents', title: 'Documents', icon: 'document-text-outline' },
  { id: 'notes', title: 'Notes', icon: 'create-outline' },
  { id: 'messages', title: 'Messages', icon: 'videocam-outline' },
  { id: 'emergency', title: 'Emergency card', icon: 'medkit-outline' },
]);

export type RecordFieldType = 'text' | 'multiline' | 'choice' | 'phone' | 'email' | 'money' | 'masked' | 'credential';

export interface RecordField {
  key: string;
  label: string;
  type: RecordFieldType;
}

export interface RecordKindConfig {
  kind: RecordKind;
  title: string;
  icon: IconName;
  fields: readonly RecordField[];
  subtitleKey?: string;
  rowSubtitle?: 'yearlyCost';
}

const f = (key: string, label: string, type: RecordFieldType): RecordField => ({ key, label, type });

// Key order is the order of the record sections in the sidebar.
export const RECORD_KIND_CONFIG: Readonly<Record<RecordKind, RecordKindConfig>> = Object.freeze({
  seed_phrase: {
    kind: 'seed_phrase',
    title: 'Crypto recovery phrases',
    icon: 'key-outline',
    fields: [
      f('name', 'Name', 'text'),
      f('walletSoftware', 'Wallet app or device', 'text'),
      f('derivationPath', 'Derivation path', 'text'),
      f('hardwareLocation', 'Where the hardware wallet is kept', 'multiline'),
      f('notes', 'Notes for your family', 'multiline'),
    ],
  },
  professional_contact: {
    kind: 'professional_contact',
    title: 'Professional contacts',
    icon: 'briefcase-outline',
    subtitleKey: 'role',
    fields: [
      f('name', 'Name', 'text'),
      f('role', 'Role', 'choice'),
      f('firm', 'Firm or practice', 'text'),
      f('phone', 'Phone', 'phone'),
      f('email', 'Email', 'email'),
      f('holds', 'What they hold or handle', 'multiline'),
      f('reference', 'Account or matter reference', 'text'),
    ],
  },
  subscription: {
    kind: 'subscription',
    title: 'Subscriptions and bills',
    icon: 'repeat-outline',
    rowSubtitle: 'yearlyCost',
    fields: [
      f('name', 'Service', 'text'),
      f('amount', 'Amount', 'money'),
      f('frequency', 'How often', 'choice'),
      f('payment', "How it's paid", 'text'),
      f('cancelAt', 'Where to cancel', 'text'),
      f('credentialId', 'Saved password', 'credential'),
    ],
  },
  final_wishes: {
    kind: 'final_wishes',
    title: 'Final wishes',
    icon: 'leaf-outline',
    fields: [
      f('name', 'Name this', 'text'),
      f('funeral', 'Funeral or burial', 'multiline'),
      f('organDonation', 'Organ donation', 'multiline'),
      f('obituary', 'For an obituary', 'multiline'),
      f('notify', 'Who to tell', 'multiline'),
      f('other', 'Anything else', 'multiline'),
    ],
  },
  pet_care: {
    kind: 'pet_care',
    title: 'Pet care',
    icon: 'paw-outline',
    subtitleKey: 'animal',
    fields: [
      f('name', "Pet's name", 'text'),
      f('animal', 'Animal', 'text'),
      f('carer', 'Who should take them', 'text'),
      f('routine', 'Food, routine and medicine', 'multiline'),
      f('vet', 'Vet', 'text'),
      f('vetPhone', "Vet's phone", 'phone'),
    ],
  },
  asset_location: {
    kind: 'asset_location',
    title: 'Where things are',
    icon: 'key-outline',
    subtitleKey: 'type',
    fields: [
      f('name', 'What it is', 'text'),
      f('type', 'Kind', 'choice'),
      f('where', 'Where it is', 'text'),
      f('keyLocation', 'Where the key is', 'text'),
      f('combination', 'Combination or code', 'masked'),
      f('notes', 'Anything else they need', 'multiline'),
      f('approxValue', 'Rough value (optional)', 'money'),
      f('currency', 'Currency (optional)', 'text'),
      f('ownership', 'Owned', 'choice'),
      f('nominee', 'Nominee or beneficiary (optional)', 'text'),
    ],
  },
});

export function recordSections(): BrowserSection[] {
  return Object.values(RECORD_KIND_CONFIG).map((c) => ({ id: c.kind, title: c.title, icon: c.icon }));
}

export function sectionInfo(id: string): BrowserSection | undefined {
  return CORE_SECTIONS.find((s) => s.id === id) ?? recordSections().find((s) => s.id === id);
}
