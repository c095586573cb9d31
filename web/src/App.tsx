import { RootLayout } from './routes/RootLayout';

export function App() {
  return <RootLayout />;
}
