import type { ReactNode } from 'react';

// Native references of dropped files, one surface per scope: filled in by the dropped-files work.
export function FileRefsProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
