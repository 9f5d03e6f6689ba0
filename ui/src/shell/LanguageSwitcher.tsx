import { useState } from 'react';
import { getLocale, setLocale, t, type Locale } from '../i18n/texts';

const LANGUAGES: ReadonlyArray<[Locale, string]> = [
  ['en', 'English'],
  ['de', 'Deutsch'],
];

// A row of the user menu with a side menu of the two interface languages.
export function LanguageSwitcher({ onChosen }: { onChosen: () => void }) {
  const [open, setOpen] = useState(false);
  const current = getLocale();
  const choose = (locale: Locale) => {
    setOpen(false);
    if (locale === current) return;
    onChosen();
    setLocale(locale);
  };
  return (
    <div className="relative">
      <button type="button" data-action="language" className="flex w-full items-center gap-2 px-3 py-2 text-left hover:bg-gray-100" onClick={() => setOpen((o) => !o)}>
        <span aria-hidden="true">🌐</span>
        {t('language.title')}
      </button>
      {open && (
        <div role="menu" className="absolute bottom-0 left-full ml-1 w-36 rounded-md border bg-white py-1 shadow-lg">
          {LANGUAGES.map(([locale, label]) => (
            <button
              key={locale}
              type="button"
              role="menuitemradio"
              aria-checked={locale === current}
              data-locale={locale}
              className="flex w-full items-center justify-between px-3 py-1.5 text-left hover:bg-gray-100"
              onClick={() => choose(locale)}
            >
              {label}
              {locale === current && <span aria-hidden="true">✓</span>}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
