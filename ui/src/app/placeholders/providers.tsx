// Stand-ins for providers whose own work comes later: each passes its children through, so the
// provider stack has its final order now. Replace each with the real provider when it arrives.
import type { ReactNode } from 'react';

type Children = { children: ReactNode };

// The knowledge document store of the active organisation (knowledge store work).
export function DesktopKnowledgeProvider({ children }: Children) {
  return <>{children}</>;
}

// The practice-system connection in use (practice target work).
export function ActivePracticeProvider({ children }: Children) {
  return <>{children}</>;
}

// Confirming the practice an import writes to (practice target work).
export function ImportTargetProvider({ children }: Children) {
  return <>{children}</>;
}

// Pending organisation invitations (organisations page work); none until then.
export function PendingInvitesProvider({ children }: Children) {
  return <>{children}</>;
}

export interface PendingInvite {
  id: string;
  organizationName: string;
}

export function usePendingInvites(): PendingInvite[] {
  return [];
}
