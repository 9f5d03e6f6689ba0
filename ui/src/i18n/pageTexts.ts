// The texts of a page that shows the whole interface: before it renders, the page fetches the table
// of the stored language only; the other language's table is fetched on a switch to it.
import { getLocale, initI18n, loadTable, onLocaleChange, setTableLoader, type Locale, type TableLoader, type TextTree } from './texts';

const chunks: Record<Locale, () => Promise<{ default: TextTree }>> = {
  en: () => import('virtual:texts/en'),
  de: () => import('virtual:texts/de'),
};

const fetchTable: TableLoader = (locale) => chunks[locale]().then((module) => module.default);

// Resolves once the stored language's texts are in (or could not be fetched: the page then shows keys
// rather than nothing). The page's language attribute follows the interface language, so assistive
// technology reads an English screen as English.
export async function startPageTexts(): Promise<void> {
  setTableLoader(fetchTable);
  initI18n();
  document.documentElement.lang = getLocale();
  onLocaleChange((locale) => {
    document.documentElement.lang = locale;
  });
  await loadTable(getLocale());
}
