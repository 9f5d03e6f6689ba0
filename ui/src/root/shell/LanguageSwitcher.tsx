import { Check, ChevronRight, Globe } from 'lucide-react';
import { useState } from 'react';
import { getLocale, setLocale, t, type Locale } from '../../i18n';

const LANGUAGES: ReadonlyArray<[Locale, string]> = [
  ['en', 'English'],
  ['de', 'Deutsch'],
];

// A row of the user menu with a side menu of the two interface languages. The user menu is drawn over
// the whole window, so the side menu opens to its right without being clipped by the sidebar.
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
      <button
        type="button"
        role="menuitem"
        data-action="language"
        aria-haspopup="menu"
        aria-expanded={open}
        className="flex w-full items-center gap-2 px-3 py-2 text-left hover:bg-gray-100"
        onClick={() => setOpen((o) => !o)}
      >
        <Globe aria-hidden="true" className="h-4 w-4 text-gray-500" />
        <span className="flex-1">{t('language.title')}</span>
        <ChevronRight aria-hidden="true" className="h-4 w-4 text-gray-400" />
      </button>
      {open && (
        <div role="menu" data-language-menu="" className="absolute bottom-0 left-full ml-1 w-36 rounded-md border bg-white py-1 shadow-lg">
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
              {locale === current && <Check aria-hidden="true" className="h-4 w-4" />}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
