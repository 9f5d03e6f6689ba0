import { errorText } from '../../core';
import { logger } from '../../core';
import { t } from '../../i18n';
import { useAuth } from '../../state';
import { DragStrip } from './DragStrip';

// What a person who is not signed in sees: the product and one button that starts the browser sign-in.
export function WelcomeScreen() {
  const { login } = useAuth();
  const start = () => {
    login().catch((reason) => logger.error('[AUTH] Browser sign-in not started', { error: errorText(reason) }));
  };
  return (
    <main data-welcome="" className="flex min-h-screen flex-col items-center justify-center gap-4 bg-[#fffbf5] px-8">
      <DragStrip />
      <div
        aria-hidden="true"
        className="flex h-24 w-24 items-center justify-center rounded-3xl bg-gradient-to-br from-red-600 to-orange-500 text-5xl font-bold text-white"
      >
        c
      </div>
      <h1 className="text-3xl font-bold text-stone-900">{t('app.name')}</h1>
      <p className="text-stone-600">{t('auth.signInTitle')}</p>
      <button
        type="button"
        data-action="sign-in"
        onClick={start}
        className="mt-4 w-64 rounded-full bg-red-600 px-6 py-3 font-semibold text-white hover:bg-red-700"
      >
        {t('welcome.start')}
      </button>
    </main>
  );
}
