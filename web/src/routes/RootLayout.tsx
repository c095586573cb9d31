import { VaultProvider } from '../desktop/session/VaultProvider';
import { ThemeProvider } from '../theme/ThemeProvider';
import { DesktopRootNav } from './DesktopRootNav';
import { ErrorBoundary } from './ErrorBoundary';

/** The top of the page: theme, then vault session, then the navigator, under the error screen. */
export function RootLayout() {
  return (
    <ErrorBoundary>
      <ThemeProvider>
        <VaultProvider>
          <DesktopRootNav />
        </VaultProvider>
      </ThemeProvider>
    </ErrorBoundary>
  );
}
