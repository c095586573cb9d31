/** How a transfer ended, as the receive sheet reports it to the host. */
export type TransferOutcome = 'saved' | 'failed' | 'cancelled';
