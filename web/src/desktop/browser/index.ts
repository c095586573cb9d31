export { VaultBrowser, type VaultBrowserProps } from './screen/VaultBrowser';
