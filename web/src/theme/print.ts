/**
 * The attribute that marks the one element a print may show. The element must be a
 * direct child of <body> (render it through a portal); it is hidden on screen, and
 * while printing everything else on the page is hidden.
 */
export const PRINT_BLOCK_ATTRIBUTE = 'data-print-block';
