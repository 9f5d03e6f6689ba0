// The practice currently active as the target of imports, read from the native side when the provider
// mounts and again whenever someone asks for it (after a confirmed target, for instance).
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { errorText, invoke } from '../../core';
import { logger } from '../../core';
import type { ActiveConnection } from '../../core';

export type ActivePracticeState =
  { kind: 'loading' } | { kind: 'absent' } | { kind: 'none' } | { kind: 'active'; connection: ActiveConnection } | { kind: 'unknown' };

interface ConnectorEntry {
  id: string;
  configured?: boolean;
  enabled?: boolean;
}

type Call = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

// Without the practice connector (missing, not configured or switched off) there is no practice at all.
export async function readActivePractice(call: Call = invoke): Promise<ActivePracticeState> {
  try {
    const connectors = (await call<ConnectorEntry[] | null>('list_connectors')) ?? [];
    const vireon = connectors.find((c) => c.id === 'vireon');
    if (!vireon || !vireon.configured || !vireon.enabled) return { kind: 'absent' };
    const active = await call<ActiveConnection | null>('vireon_active_connection');
    return active ? { kind: 'active', connection: active } : { kind: 'none' };
  } catch (reason) {
    logger.warn('[VIREON-ACTIVE] could not read the active practice', { error: errorText(reason) });
    return { kind: 'unknown' };
  }
}

export interface ActivePracticeValue {
  state: ActivePracticeState;
  refresh(): Promise<void>;
}

const ActivePracticeContext = createContext<ActivePracticeValue | null>(null);

export function ActivePracticeProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<ActivePracticeState>({ kind: 'loading' });
  // Only the newest read is shown: an older answer arriving late is dropped.
  const reads = useRef(0);
  const refresh = useCallback(async () => {
    const mine = ++reads.current;
    const next = await readActivePractice();
    if (mine === reads.current) setState(next);
  }, []);
  useEffect(() => {
    void refresh();
  }, [refresh]);
  const value = useMemo(() => ({ state, refresh }), [state, refresh]);
  return <ActivePracticeContext.Provider value={value}>{children}</ActivePracticeContext.Provider>;
}

export function useActivePractice(): ActivePracticeValue {
  const value = useContext(ActivePracticeContext);
  if (!value) throw new Error('useActivePractice must be used within an ActivePracticeProvider');
  return value;
}

// The same, or null outside the provider (views mounted on their own).
export function useOptionalActivePractice(): ActivePracticeValue | null {
  return useContext(ActivePracticeContext);
}
