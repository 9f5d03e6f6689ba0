import type { ReactNode } from 'react';

// The one shared run console of local actions and form imports: filled in by the approvals work.
export function LocalActionRunProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
