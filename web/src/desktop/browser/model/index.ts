export * from './sections';
export * from './money';
export * from './rows';
export * from './search';
export * from './searchIndex';
export * from './savedSite';
export * from './loadVault';
