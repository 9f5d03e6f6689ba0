import { useEffect, useState } from 'react';
import { listen } from '../core/bridge';

interface StatePayload {
  state: string;
  kind?: string;
  app?: string;
}

export const STATE_EVENT = 'dictation://state';

// Follows "dictation://state" and exposes the current state on the mount element; the visible card
// is built on top of this.
export function IndicatorShell() {
  const [state, setState] = useState('idle');
  useEffect(
    () =>
      listen<StatePayload>(STATE_EVENT, (payload) => {
        if (payload && typeof payload.state === 'string') setState(payload.state);
      }),
    [],
  );
  return <div className="indicator" data-state={state} />;
}
