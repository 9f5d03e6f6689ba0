// Stand-ins for providers whose own work comes later: each passes its children through, so the
// provider stack has its final order now. Replace each with the real provider when it arrives.
import type { ReactNode } from 'react';

type Children = { children: ReactNode };

// The knowledge document store of the active organisation (knowledge store work).
export function DesktopKnowledgeProvider({ children }: Children) {
  return <>{children}</>;
}
