import { render } from 'preact';
import { App } from './App';
import { startVaultObjectUrlRegistry } from './desktop/session/objectUrls';

startVaultObjectUrlRegistry();
const root = document.getElementById('root');
if (root) render(<App />, root);
