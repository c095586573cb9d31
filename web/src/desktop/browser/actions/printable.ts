import { parseSecurityQuestions } from '../../../db/repositories';
import { RECORD_KIND_CONFIG, sectionInfo, type BrowserItem } from '../model';
import { formatFileSize } from './formatFileSize';

export interface PrintableItem {
  title: string;
  kind: string;
  rows: [label: string, value: string][];
}

const str = (value: unknown): string => (typeof value === 'string' ? value : '');
const joinPresent = (parts: unknown[], separator: string): string =>
  parts
    .map(str)
    .filter((p) => p.trim() !== '')
    .join(separator);

export function printableItem(item: BrowserItem): PrintableItem {
  const rows: [string, string][] = [];
  const add = (label: string, value: unknown) => {
    const text = typeof value === 'number' && Number.isFinite(value) ? String(value) : str(value);
    if (text.trim() !== '') rows.push([label, text]);
  };
  switch (item.section) {
    case 'passwords': {
      const c = item.data;
      add('Category', c.category);
      add('Username', c.username);
      add('Password', c.password);
      add('Website', c.url);
      add('Recovery email', c.recoveryEmail);
      add('Recovery phone', c.recoveryPhone);
      for (const q of parseSecurityQuestions(c.securityQuestions)) {
        add(q.question.trim() !== '' ? q.question : 'Security question', q.answer);
      }
      add('Backup codes', c.backupCodes);
      add('Notes', c.notes);
      break;
    }
    case 'notes':
      add('Category', item.data.category);
      add('Note', item.data.body);
      break;
    case 'documents': {
      const d = item.data;
      add('Category', d.category);
      if (str(d.fileName).trim() !== '') add('File', `${d.fileName} (${formatFileSize(d.fileSize)})`);
      add('Expires', d.expiresOn);
      add('Notes', d.notes);
      break;
    }
    case 'messages': {
      const m = item.data;
      add('For', m.recipient);
      add('Kind', m.mediaType === 'video' ? 'Video message' : 'Audio message');
      add('Please wait until', m.openOn);
      add('Notes', m.notes);
      break;
    }
    case 'emergency': {
      const e = item.data;
      add('Date of birth', e.dateOfBirth);
      if (e.bloodType !== 'Unknown') add('Blood type', e.bloodType);
      add('Allergies', e.allergies);
      add('Medications', e.medications);
      add('Medical conditions', e.medicalConditions);
      for (const contact of Array.isArray(e.emergencyContacts) ? e.emergencyContacts : []) {
        const relationship = str(contact?.relationship);
        const label = relationship.trim() !== '' ? `Emergency contact (${relationship})` : 'Emergency contact';
        add(label, joinPresent([contact?.name, contact?.phone], ', '));
      }
      for (const policy of Array.isArray(e.insurancePolicies) ? e.insurancePolicies : []) {
        add('Insurance', joinPresent([policy?.provider, policy?.policyNumber], ', '));
      }
      const doctor = e.primaryCarePhysician;
      if (doctor && typeof doctor === 'object') add('Doctor', joinPresent([doctor.name, doctor.clinic, doctor.phone], ', '));
      add('Notes', e.additionalNotes);
      break;
    }
    case 'seed_phrase':
      break;
    default: {
      const config = RECORD_KIND_CONFIG[item.section];
      const data = item.data.data ?? {};
      for (const field of config?.fields ?? []) {
        if (field.type !== 'credential') add(field.label, data[field.key]);
      }
    }
  }
  return { title: item.title, kind: sectionInfo(item.section)?.title ?? '', rows };
}
