export interface SecurityQuestion {
  question: string;
  answer: string;
}

export function parseSecurityQuestions(text: string | null | undefined): SecurityQuestion[] {
  if (text === null || text === undefined || text.trim() === '') return [];
  let parsed: unknown;
  let isJson = true;
  try {
    parsed = JSON.parse(text);
  } catch {
    isJson = false;
  }
  if (isJson && Array.isArray(parsed)) {
    return parsed
      .filter(
        (e): e is SecurityQuestion =>
          e !== null && typeof e === 'object' && typeof e.question === 'string' && typeof e.answer === 'string',
      )
      .filter((e) => e.question !== '' || e.answer !== '')
      .map((e) => ({ question: e.question, answer: e.answer }));
  }
  const out: SecurityQuestion[] = [];
  for (const block of text.split(/\r?\n\r?\n/)) {
    const lines = block.split(/\r?\n/);
    const question = lines.find((l) => l.startsWith('Q: '))?.slice(3) ?? '';
    const answer = lines.find((l) => l.startsWith('A: '))?.slice(3) ?? '';
    if (question !== '' || answer !== '') out.push({ question, answer });
  }
  return out;
}
