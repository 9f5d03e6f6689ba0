import { useEffect, useRef } from 'react';
import { formatNumber, pluralForm, t } from '../../i18n';
import { Dialog } from '../../widgets';
import type { SignOutState } from './signOut';

function bodyText(state: Extract<SignOutState, { kind: 'unsent' }>): string {
  const [unknown, one, many] =
    state.what === 'notes'
      ? ['notes.signOut.unsentUnknown', 'notes.signOut.unsentOne', 'notes.signOut.unsentMany']
      : ['editorImages.signOut.unknown', 'editorImages.signOut.one', 'editorImages.signOut.many'];
  if (state.count === null) return t(unknown);
  return pluralForm(state.count) === 'one' ? t(one) : t(many, { count: formatNumber(state.count) });
}

export function SignOutDialog({ state, onStay, onSignOut }: { state: SignOutState; onStay: () => void; onSignOut: () => void }) {
  const stayRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (state.kind === 'unsent') stayRef.current?.focus();
  }, [state.kind]);
  if (state.kind === 'idle') return null;
  return (
    <div className="fixed inset-0 z-[10000] flex items-center justify-center bg-black/30" onMouseDown={(e) => e.target === e.currentTarget && onStay()}>
      <Dialog onClose={onStay} aria-labelledby="sign-out-title" data-sign-out={state.kind} className="w-96 rounded-lg bg-white p-6 shadow-xl">
        {state.kind === 'saving' ? (
          <p id="sign-out-title">{t('notes.signOut.saving')}</p>
        ) : (
          <>
            <h2 id="sign-out-title" className="mb-2 font-semibold">
              {t(state.what === 'notes' ? 'notes.signOut.unsentTitle' : 'editorImages.signOut.title')}
            </h2>
            <p className="mb-4 text-sm text-gray-600">{bodyText(state)}</p>
            <div className="flex justify-end gap-2">
              <button type="button" className="rounded-md bg-red-600 px-3 py-1.5 text-white hover:bg-red-700" onClick={onSignOut}>
                {t('notes.signOut.signOutAnyway')}
              </button>
              <button ref={stayRef} type="button" className="rounded-md border px-3 py-1.5 hover:bg-gray-50" onClick={onStay}>
                {t('notes.signOut.stay')}
              </button>
            </div>
          </>
        )}
      </Dialog>
    </div>
  );
}
