import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as assembled from './tables';
import { getLocale, initI18n, LOCALE_STORAGE_KEY, onLocaleChange, setLocale, t, tRecord, type TextTree } from './texts';

const tables = { en: assembled.en, de: assembled.de };

function leaves(tree: TextTree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string') out.set(key, value);
    else for (const [k, v] of leaves(value, key)) out.set(k, v);
  }
  return out;
}

function placeholders(text: string): string[] {
  return [...new Set([...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]))].sort();
}

beforeEach(() => {
  localStorage.clear();
  setLocale('de');
  localStorage.clear();
});

afterEach(() => {
  localStorage.clear();
});

describe('the two tables', () => {
  const en = leaves(tables.en);
  const de = leaves(tables.de);

  it('hold the same namespaces in the same order and the same keys', () => {
    expect(Object.keys(tables.de)).toEqual(Object.keys(tables.en));
    expect([...de.keys()]).toEqual([...en.keys()]);
  });

  // The size of both tables, written out: adding or removing a text changes these figures, so a change
  // of the tables is always made on purpose, with the count beside it. That every key the code uses is in
  // both tables is keysInUse.test.ts.
  it('hold all 59 namespaces and 1,942 keys', () => {
    expect(Object.keys(tables.en)).toHaveLength(59);
    expect(en.size).toBe(1942);
  });

  it('give every key the same placeholders in both languages and no empty text', () => {
    for (const [key, text] of en) {
      expect(placeholders(de.get(key)!), key).toEqual(placeholders(text));
      expect(text.trim(), key).not.toBe('');
      expect(de.get(key)!.trim(), key).not.toBe('');
      expect(text, key).not.toBe(key);
    }
  });
});

describe('t', () => {
  it.each([
    ['en', 'update.available', { version: '0.3.0' }, 'A new version v0.3.0 is available'],
    ['de', 'update.available', { version: '0.3.0' }, 'Eine neue Version v0.3.0 ist verfügbar'],
    ['en', 'update.downloading', { version: '1.0.0' }, 'Downloading update v1.0.0... {percentage}%'],
    ['en', 'update.downloading', { version: 2, percentage: 0 }, 'Downloading update v2... 0%'],
    ['de', 'update.downloading', { version: '1', percentage: null }, 'Update v1 wird heruntergeladen... {percentage}%'],
    ['en', 'update.available', undefined, 'A new version v{version} is available'],
    ['en', 'update', undefined, 'update'],
    ['en', 'update.available.more', undefined, 'update.available.more'],
    ['en', 'no.such.key', undefined, 'no.such.key'],
    ['en', '', undefined, ''],
    ['en', 'dictation.cardClose', undefined, 'Close'],
    ['de', 'dictation.cardClose', undefined, 'Schließen'],
    ['de', 'dictation.card.offline.title', undefined, 'Keine Internetverbindung.'],
    ['en', 'dictation.card.secure_input.body', { app: 'Safe' }, 'Safe is blocking input, e.g. a password field.'],
  ] as const)('%s %s %j gives %s', (locale, key, values, expected) => {
    setLocale(locale);
    expect(t(key, values as never)).toBe(expected);
  });
});

describe('tRecord', () => {
  it('gives the direct texts of a group only', () => {
    setLocale('en');
    expect(tRecord('dictation.card')).toEqual({});
    expect(tRecord('language')).toEqual({ title: 'Language', english: 'English', german: 'Deutsch' });
    expect(tRecord('language.title')).toEqual({});
    expect(tRecord('nothing.here')).toEqual({});
  });
});

describe('language', () => {
  it('starts German and takes a stored choice only when it is a known language', () => {
    expect(getLocale()).toBe('de');
    localStorage.setItem(LOCALE_STORAGE_KEY, 'fr');
    initI18n();
    expect(getLocale()).toBe('de');
    localStorage.setItem(LOCALE_STORAGE_KEY, 'en');
    initI18n();
    expect(getLocale()).toBe('en');
  });

  it.each([
    [['en'], ['en'], 'en'],
    [['en', 'en'], ['en'], 'en'],
    [['fr'], [], null],
    [['de'], [], null],
    [['en', 'de'], ['en', 'de'], 'de'],
  ])('setLocale %j calls the listeners with %j and stores %s', (calls, heard, stored) => {
    const listener = vi.fn();
    const stop = onLocaleChange(listener);
    onLocaleChange(listener); // held once
    for (const c of calls) setLocale(c);
    expect(listener.mock.calls.map((c) => c[0])).toEqual(heard);
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe(stored);
    stop();
    setLocale(getLocale() === 'en' ? 'de' : 'en');
    expect(listener).toHaveBeenCalledTimes(heard.length);
  });
});

describe('the namespaces from common to settings', () => {
  const en = leaves(tables.en);
  const de = leaves(tables.de);

  it.each([
    ['common', 24],
    ['navigation', 74], // with chats.selectMultiple, exitSelection, selectChat, deselectChat and sidebar.label
    ['auth', 62],
    ['oauthConsent', 12],
    ['chat', 137], // with createSessionFailed, picture (the name of a picture sent without one), toolLabels.local_action_propose, stoppedAnswer, toolDoneLabels (13), toolOutcomes (4), toolNames (6), copyCode, codeCopied, messageAt, imageAttachment, invalidImageBlock, searchPanel.viewTitle; sidePanel.untitled, errorTitle, errorHint, wordDocument; saveDialog's two placeholders and its tagsFailed and sharingFailed
    ['search', 26],
    ['chatExtra', 8],
    ['dashboard', 6],
    ['knowledge', 238], // with documentsNotLoaded (the documents' failed read), privacy.dropsNamedShares (the privacy switch's warning before it ends shares with named people), document.copyLink and document.linkCopied, fileViewer.pdfTooLarge and pdfTooComplex
    ['organizations', 108], // with switcherLabel, switcherNone, changeRoleRefused (a refused role change) and errorLoadingOrg
    ['status', 10],
    ['errors', 25], // with notShown (an area that could not be shown) and the unreachable service's notice
    ['landing', 33],
    ['download', 31],
    ['language', 3],
    ['footer', 22],
    ['app', 1],
    ['welcome', 1],
    ['nav', 15],
    ['about', 1],
    ['org', 4],
    ['dateGroups', 4],
    ['time', 4], // with dayAgo
    ['pagination', 9],
    ['settings', 57], // with usageNotLoaded (the usage figures' failed read)
  ] as const)('%s holds %i texts in each language, none of them empty', (namespace, count) => {
    for (const table of [en, de]) {
      const texts = [...table].filter(([key]) => key.startsWith(`${namespace}.`));
      expect(texts).toHaveLength(count);
      for (const [key, text] of texts) {
        expect(typeof text, key).toBe('string');
        expect(text.trim(), key).not.toBe('');
      }
    }
  });

  it.each([
    ['auth.signInTitle', 'Your knowledge workspace', 'Dein Wissens-Workspace'],
    ['welcome.start', 'Get started', 'Jetzt starten'],
    ['navigation.chats.confirmDeleteMessage', 'Are you sure you want to delete "%TITLE%"?', 'Möchtest du "%TITLE%" wirklich löschen?'],
    ['navigation.chats.selectedCount', '{count} selected', '{count} ausgewählt'],
    [
      'chat.dropRejected.folder_too_deep',
      '{name}: folders deeper than {max} levels were not included.',
      '{name}: Ordner tiefer als {max} Ebenen wurden nicht übernommen.',
    ],
    ['chat.toolLabels.knowledge_search', 'Searching the knowledge base', 'Wissensdatenbank wird durchsucht'],
    ['chat.localActionOutcomes.no_window', 'Could not ask for approval', 'Konnte nicht um Freigabe bitten'],
    ['knowledge.modal.linkCopied', 'Link copied', 'Link kopiert'],
    ['knowledge.document.pdfDateLine', 'Last edited {date}', 'Zuletzt bearbeitet {date}'],
    ['search.unavailable', 'Search unavailable', 'Suche nicht verfügbar'],
    ['chat.messageAt', 'Message at {time}', 'Nachricht um {time}'],
    ['chat.invalidImageBlock', 'Invalid image block (missing {field})', 'Ungültiger Bildblock ({field} fehlt)'],
  ])('%s reads as the views quote it', (key, english, german) => {
    expect(en.get(key)).toBe(english);
    expect(de.get(key)).toBe(german);
  });
});
