// The question "into which practice?" asked by every form import. Callers that ask while the dialog is
// open wait for the same answer; each new question opens a fresh dialog.
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import { useOptionalActivePractice } from './activePractice';
import type { ActiveConnection } from '../../core';
import { lazyView } from '../../widgets';

// The dialog is loaded the first time an import asks.
const ImportTargetDialog = lazyView(() => import('./ImportTargetDialog').then((m) => m.ImportTargetDialog), 'overlay');

// The callers waiting for the one open question.
export class AnswerQueue<T> {
  private waiting: ((answer: T) => void)[] = [];

  get open(): boolean {
    return this.waiting.length > 0;
  }

  // `onFirst` runs when this caller is the first to wait (the dialog is to open).
  ask(onFirst: () => void): Promise<T> {
    const first = !this.open;
    const answer = new Promise<T>((resolve) => this.waiting.push(resolve));
    if (first) onFirst();
    return answer;
  }

  answer(value: T): void {
    const waiting = this.waiting;
    this.waiting = [];
    for (const resolve of waiting) resolve(value);
  }
}

export interface ImportTargetValue {
  confirmImportTarget(): Promise<ActiveConnection | null>;
}

const ImportTargetContext = createContext<ImportTargetValue | null>(null);

export function ImportTargetProvider({ children }: { children: ReactNode }) {
  const practice = useOptionalActivePractice();
  const queue = useRef(new AnswerQueue<ActiveConnection | null>());
  // Each opening is a new dialog, starting again from the saved list.
  const [opening, setOpening] = useState(0);
  const [open, setOpen] = useState(false);

  const confirmImportTarget = useCallback(
    () =>
      queue.current.ask(() => {
        setOpening((n) => n + 1);
        setOpen(true);
      }),
    [],
  );

  const finish = useCallback(
    (connection: ActiveConnection | null) => {
      setOpen(false);
      if (connection) void practice?.refresh();
      queue.current.answer(connection);
    },
    [practice],
  );

  const value = useMemo(() => ({ confirmImportTarget }), [confirmImportTarget]);
  return (
    <ImportTargetContext.Provider value={value}>
      {children}
      {open ? <ImportTargetDialog key={opening} onConfirm={finish} onCancel={() => finish(null)} /> : null}
    </ImportTargetContext.Provider>
  );
}

export function useImportTarget(): ImportTargetValue {
  const value = useContext(ImportTargetContext);
  if (!value) throw new Error('useImportTarget must be used within an ImportTargetProvider');
  return value;
}

export function useOptionalImportTarget(): ImportTargetValue | null {
  return useContext(ImportTargetContext);
}
