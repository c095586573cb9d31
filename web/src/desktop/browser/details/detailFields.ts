import { parseSecurityQuestions } from '../../../db/repositories';
import { RECORD_KIND_CONFIG, type BrowserItem } from '../model';
import type { DetailField } from './FieldRow';

const DOT = ' \u00b7 ';
const str = (value: unknown): string => (typeof value === 'string' ? value : '');
const joinPresent = (parts: unknown[]): string =>
  parts
    .map(str)
    .filter((p) => p !== '')
    .join(DOT);

/**
 * The rows of the details pane for one item, in order; rows whose value is empty
 * are left out. The website row of a password is marked so the pane can add its
 * saved-site lines.
 */
export function detailFields(item: BrowserItem): (DetailField & { website?: boolean })[] {
  const rows: (DetailField & { website?: boolean })[] = [];
  const add = (field: DetailField & { website?: boolean }) => {
    if (field.value !== '') rows.push(field);
  };
  switch (item.section) {
    case 'passwords': {
      const c = item.data;
      add({ label: 'Username', value: str(c.username), copy: str(c.username) });
      add({ label: 'Password', value: str(c.password), secret: true, copy: str(c.password) });
      add({ label: 'Website', value: str(c.url), copy: str(c.url), website: true });
      add({ label: 'Recovery email', value: str(c.recoveryEmail), copy: str(c.recoveryEmail) });
      add({ label: 'Recovery phone', value: str(c.recoveryPhone), copy: str(c.recoveryPhone) });
      for (const q of parseSecurityQuestions(c.securityQuestions)) {
        add({ label: q.question !== '' ? q.question : 'Security question', value: q.answer, secret: true, copy: q.answer });
      }
      add({ label: 'Backup codes', value: str(c.backupCodes), secret: true, multiline: true, copy: str(c.backupCodes) });
      add({ label: 'Notes', value: str(c.notes), multiline: true });
      break;
    }
    case 'notes':
      add({ label: 'Note', value: str(item.data.body), multiline: true, copy: str(item.data.body) });
      break;
    case 'documents':
      add({ label: 'Expires', value: str(item.data.expiresOn) });
      add({ label: 'Notes', value: str(item.data.notes), multiline: true });
      break;
    case 'messages':
      add({ label: 'Please wait until', value: str(item.data.openOn) });
      add({ label: 'Notes', value: str(item.data.notes), multiline: true });
      break;
    case 'emergency': {
      const e = item.data;
      add({ label: 'Date of birth', value: str(e.dateOfBirth), multiline: true });
      add({ label: 'Blood type', value: e.bloodType === 'Unknown' ? '' : str(e.bloodType), multiline: true });
      add({ label: 'Allergies', value: str(e.allergies), multiline: true });
      add({ label: 'Medications', value: str(e.medications), multiline: true });
      add({ label: 'Medical conditions', value: str(e.medicalConditions), multiline: true });
      for (const contact of Array.isArray(e.emergencyContacts) ? e.emergencyContacts : []) {
        const name = str(contact?.name);
        const phone = str(contact?.phone);
        if (name === '' && phone === '') continue;
        const relationship = str(contact?.relationship);
        add({
          label: relationship !== '' ? `Emergency contact${DOT}${relationship}` : 'Emergency contact',
          value: joinPresent([name, phone]),
          ...(phone !== '' ? { copy: phone } : {}),
        });
      }
      for (const policy of Array.isArray(e.insurancePolicies) ? e.insurancePolicies : []) {
        const provider = str(policy?.provider);
        const number = str(policy?.policyNumber);
        if (provider === '' && number === '') continue;
        add({ label: 'Insurance', value: joinPresent([provider, number]), ...(number !== '' ? { copy: number } : {}) });
      }
      const doctor = e.primaryCarePhysician;
      if (doctor && typeof doctor === 'object' && str(doctor.name) !== '') {
        const phone = str(doctor.phone);
        add({
          label: 'Doctor',
          value: joinPresent([doctor.name, doctor.clinic, phone]),
          ...(phone !== '' ? { copy: phone } : {}),
        });
      }
      add({ label: 'Notes', value: str(e.additionalNotes), multiline: true });
      break;
    }
    case 'seed_phrase':
      break;
    default: {
      const config = RECORD_KIND_CONFIG[item.section];
      const data = item.data.data ?? {};
      for (const field of config?.fields ?? []) {
        if (field.type === 'credential') continue;
        const raw = data[field.key];
        const value = typeof raw === 'number' && Number.isFinite(raw) ? String(raw) : str(raw);
        if (field.type === 'multiline') add({ label: field.label, value, multiline: true });
        else add({ label: field.label, value, secret: field.type === 'masked', copy: value });
      }
    }
  }
  return rows;
}
