import { useEffect, useState } from 'preact/hooks';
import { PRODUCT_NAME } from './generated/config';
import { hostBridge } from './host';
import { ThemeProvider } from './theme/ThemeProvider';

export function App() {
  return (
    <ThemeProvider>
      <Placeholder />
    </ThemeProvider>
  );
}

function Placeholder() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    hostBridge()
      .version()
      .then((v) => live && setVersion(v))
      .catch(() => live && setVersion(null));
    return () => {
      live = false;
    };
  }, []);
  return (
    <main style={{ margin: 'auto', textAlign: 'center' }}>
      <h1>{PRODUCT_NAME}</h1>
      {version !== null && <p data-testid="version">Version {version}</p>}
    </main>
  );
}
