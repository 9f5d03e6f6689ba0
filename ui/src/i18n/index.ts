// The interface texts and language, and the words of times, days and tools built from them.
export { clockTime } from './clockTime';
export { DAY_GROUPS, type DayGroup, ageText, dayGroupOf, groupByCalendarDay, groupByDay, matchesFilter, relativeDay } from './dayGroups';
export { formatBytes, formatMegabytes, formatNumber, pluralForm } from './numbers';
export { startPageTexts } from './pageTexts';
export { type Locale, getLocale, initI18n, onLocaleChange, provideTables, setLocale, t, tCount, tOr } from './texts';
export { keyOr, toolDoneLabel, toolLabel, toolName } from './toolNames';
export { LocaleScope, useLocale } from './useLocale';
