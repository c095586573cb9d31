import { printPage } from '../../../bridge/hostCommands';
import { onDEKWiped } from '../../../crypto/dekHolder';
import type { BrowserItem } from '../model';
import { DESKTOP_COPY } from '../../texts';
import { PRINT_BLOCK_ATTRIBUTE } from '../../../theme';
import { printableItem } from './printable';

export const PRINT_BLOCK_CLASS = 'qz-print-root';
const PRINT_CLEANUP_MS = 120000;

// On screen the block never shows; on paper only the block does.
const PRINT_STYLE = `
.${PRINT_BLOCK_CLASS} { display: none !important; }
@media print {
  body > *:not(.${PRINT_BLOCK_CLASS}) { display: none !important; }
  .${PRINT_BLOCK_CLASS} {
    display: block !important;
    font: 12pt -apple-system, "Segoe UI", system-ui, sans-serif;
    color: #000;
  }
  .${PRINT_BLOCK_CLASS} h1 { font-size: 18pt; margin: 0 0 2pt; }
  .${PRINT_BLOCK_CLASS} .kind { color: #444; margin: 0 0 14pt; }
  .${PRINT_BLOCK_CLASS} dt { font-weight: 600; margin-top: 8pt; }
  .${PRINT_BLOCK_CLASS} dd { margin: 2pt 0 0; white-space: pre-wrap; overflow-wrap: anywhere; word-break: break-word; }
  .${PRINT_BLOCK_CLASS} footer { margin-top: 24pt; color: #444; font-size: 9pt; }
}
`;

let waitingCleanup: (() => void) | null = null;
let wipeListening = false;

function listenForWipe(): void {
  if (wipeListening) return;
  wipeListening = true;
  onDEKWiped(() => waitingCleanup?.());
}

function buildBlock(item: BrowserItem): HTMLElement {
  const printable = printableItem(item);
  const block = document.createElement('div');
  block.className = PRINT_BLOCK_CLASS;
  block.setAttribute('aria-hidden', 'true');
  block.setAttribute(PRINT_BLOCK_ATTRIBUTE, '');
  const heading = document.createElement('h1');
  heading.textContent = printable.title;
  const kind = document.createElement('p');
  kind.className = 'kind';
  kind.textContent = printable.kind;
  const list = document.createElement('dl');
  for (const [label, value] of printable.rows) {
    const term = document.createElement('dt');
    term.textContent = label;
    const description = document.createElement('dd');
    description.textContent = value;
    list.append(term, description);
  }
  const footer = document.createElement('footer');
  const date = new Date().toLocaleDateString(undefined, { day: 'numeric', month: 'long', year: 'numeric' });
  footer.textContent = DESKTOP_COPY.printFooter(date);
  block.append(heading, kind, list, footer);
  return block;
}

/** Adds the item's print block, asks the host to print, and removes the block afterwards or on lock. */
export async function printItem(item: BrowserItem): Promise<void> {
  listenForWipe();
  waitingCleanup?.();
  const style = document.createElement('style');
  style.textContent = PRINT_STYLE;
  const block = buildBlock(item);
  document.head.append(style);
  document.body.append(block);

  let done = false;
  const cleanup = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    window.removeEventListener('afterprint', cleanup);
    style.remove();
    block.remove();
    if (waitingCleanup === cleanup) waitingCleanup = null;
  };
  const timer = setTimeout(cleanup, PRINT_CLEANUP_MS);
  window.addEventListener('afterprint', cleanup);
  waitingCleanup = cleanup;

  try {
    await printPage();
  } catch {
    window.print();
  }
}
