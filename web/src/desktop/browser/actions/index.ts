export { copySecretDesktop, CLIPBOARD_CLEAR_MS } from './copySecret';
export { openSavedWebsite } from './openSavedWebsite';
export { formatFileSize, formatDuration } from './formatFileSize';
export { printableItem, type PrintableItem } from './printable';
export { printItem, PRINT_BLOCK_CLASS } from './printItem';
