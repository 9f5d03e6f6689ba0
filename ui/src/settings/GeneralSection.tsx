import { getLocale, setLocale, t, type Locale } from '../i18n';
import { invoke } from '../core';
import { useCommand } from './useCommand';

const LANGUAGES: ReadonlyArray<[Locale, string]> = [
  ['de', 'Deutsch'],
  ['en', 'English'],
];

export function GeneralSection() {
  const version = useCommand(() => invoke<string>('get_app_version'));
  const current = getLocale();
  const shown = version.kind === 'loaded' && typeof version.value === 'string' && version.value.trim() !== '' ? version.value : '—';
  return (
    <div data-section-body="general" className="flex flex-col gap-6">
      <div>
        <h3 className="mb-2 text-sm font-semibold">{t('settings.language')}</h3>
        <div className="inline-flex rounded-md border p-0.5" role="group" aria-label={t('settings.language')}>
          {LANGUAGES.map(([locale, label]) => (
            <button
              key={locale}
              type="button"
              data-locale={locale}
              aria-pressed={locale === current}
              className={`rounded px-3 py-1 text-sm ${locale === current ? 'bg-stone-900 text-white' : 'hover:bg-gray-100'}`}
              onClick={() => setLocale(locale)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      <div>
        <h3 className="mb-1 text-sm font-semibold">{t('settings.appVersion')}</h3>
        <p className="text-sm text-gray-700" data-app-version="">
          {version.kind === 'loading' ? '' : shown}
        </p>
      </div>
    </div>
  );
}
