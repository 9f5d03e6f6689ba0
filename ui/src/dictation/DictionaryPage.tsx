// The dictionary page ("/dictation/dictionary"): the words the transcription should spell exactly so,
// one list per language. It opens on the language the dictation settings use; each language's list is
// kept for the page's life, so switching back shows it at once while it is read again.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { errorText } from '../core';
import { logger } from '../core';
import { getLocale, t } from '../i18n';
import { addVocabulary, getSettings, listVocabulary, removeVocabulary, updateVocabulary } from './commands';
import {
  spokenForms,
  startingLanguage,
  VOCABULARY_LANGUAGES,
  vocabularyFailure,
  type VocabularyEntry,
  type VocabularyFailure,
  type VocabularyLanguage,
  type VocabularyList,
} from './model';
import { ConfirmDialog, Notices, SettingsButton, Skeletons, useNotices } from './shared';

const v = (key: string, values?: Record<string, string | number>) => t(`dictation.vocabulary.${key}`, values);
const failureText = (kind: VocabularyFailure) => v(`errors.${kind}`);

interface Editing {
  id: string;
  content: string;
  sounds: string;
}

export function DictionaryPage() {
  const [start, setStart] = useState<{ language: VocabularyLanguage; automatic: boolean } | null>(null);
  const [language, setLanguage] = useState<VocabularyLanguage>('de');
  const [lists, setLists] = useState<Partial<Record<VocabularyLanguage, VocabularyList>>>({});
  const [reading, setReading] = useState(false);
  const [readFailure, setReadFailure] = useState<VocabularyFailure | null>(null);
  const [actionFailure, setActionFailure] = useState<VocabularyFailure | null>(null);
  const [content, setContent] = useState('');
  const [sounds, setSounds] = useState('');
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [saving, setSaving] = useState(false);
  const [removing, setRemoving] = useState<VocabularyEntry | null>(null);
  const reads = useRef(0);
  const { notices, show } = useNotices();

  useEffect(() => {
    let live = true;
    getSettings().then(
      (settings) => {
        if (!live) return;
        const first = startingLanguage(settings ?? null, getLocale());
        setStart(first);
        setLanguage(first.language);
      },
      (reason) => {
        if (!live) return;
        logger.warn('[DICTATION:VOCABULARY] settings not read; opening on the interface language', { error: errorText(reason) });
        const first = startingLanguage(null, getLocale());
        setStart(first);
        setLanguage(first.language);
      },
    );
    return () => {
      live = false;
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter of reads, not a rendered node: the cleanup is meant to bump the current one
      reads.current++;
    };
  }, []);

  const read = useCallback((lang: VocabularyLanguage) => {
    const n = ++reads.current;
    setReading(true);
    setReadFailure(null);
    listVocabulary(lang).then(
      (list) => {
        if (list && Array.isArray(list.entries)) setLists((kept) => ({ ...kept, [lang]: list }));
        if (n !== reads.current) return;
        setReading(false);
      },
      (reason) => {
        if (n !== reads.current) return;
        setReading(false);
        setReadFailure(vocabularyFailure(reason));
      },
    );
  }, []);

  useEffect(() => {
    if (start) read(language);
  }, [start, language, read]);

  const choose = (lang: VocabularyLanguage) => {
    if (lang === language) return;
    setContent('');
    setSounds('');
    setEditing(null);
    setActionFailure(null);
    setLanguage(lang);
  };

  // Changes apply to the list of the language they were made in, whichever is shown by the answer.
  const change = (lang: VocabularyLanguage, edit: (entries: VocabularyEntry[]) => VocabularyEntry[]) =>
    setLists((kept) => {
      const list = kept[lang];
      return list ? { ...kept, [lang]: { ...list, entries: edit(list.entries) } } : kept;
    });

  const list = lists[language];
  const busy = reading || adding || saving;
  const canAdd = list !== undefined && !reading && content.trim() !== '' && !adding;

  const add = () => {
    if (!canAdd) return;
    const lang = language;
    const typed = content;
    setAdding(true);
    setActionFailure(null);
    addVocabulary({ language: lang, content: typed, soundsLike: spokenForms(sounds) }).then(
      (entry) => {
        setAdding(false);
        change(lang, (entries) => [...entries, entry]);
        setContent('');
        setSounds('');
        show(v('addedNotice', { content: typed.trim() }));
      },
      (reason) => {
        setAdding(false);
        setActionFailure(vocabularyFailure(reason));
      },
    );
  };

  const save = () => {
    if (!editing || editing.content.trim() === '' || busy) return;
    const lang = language;
    const { id } = editing;
    setSaving(true);
    setActionFailure(null);
    updateVocabulary(id, { content: editing.content, soundsLike: spokenForms(editing.sounds) }).then(
      (entry) => {
        setSaving(false);
        setEditing(null);
        change(lang, (entries) => entries.map((e) => (e.id === id ? entry : e)));
        show(v('editedNotice'));
      },
      (reason) => {
        setSaving(false);
        const kind = vocabularyFailure(reason);
        if (kind === 'not_found') {
          setEditing(null);
          change(lang, (entries) => entries.filter((e) => e.id !== id));
        }
        setActionFailure(kind);
      },
    );
  };

  const remove = (entry: VocabularyEntry) => {
    setRemoving(null);
    const lang = language;
    setActionFailure(null);
    const drop = () => change(lang, (entries) => entries.filter((e) => e.id !== entry.id));
    removeVocabulary(entry.id).then(drop, (reason) => {
      const kind = vocabularyFailure(reason);
      if (kind === 'not_found') drop();
      else setActionFailure(kind);
    });
  };

  const onEditKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      save();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      setEditing(null);
    }
  };

  if (!start) {
    return (
      <section data-view="dictation-dictionary" data-dictionary="starting" className="mx-auto w-full max-w-3xl p-8">
        <Skeletons fading />
      </section>
    );
  }

  return (
    <section
      data-view="dictation-dictionary"
      data-dictionary-language={language}
      className="mx-auto flex h-full w-full max-w-3xl flex-col gap-4 overflow-auto p-8"
    >
      <Notices notices={notices} />
      <header className="flex flex-col gap-1">
        <div className="flex items-center gap-3">
          <h1 className="flex-1 text-xl font-semibold">{v('title')}</h1>
          {list && (
            <span className="text-sm text-gray-600" data-vocabulary-count="">
              {v('count', { count: list.entries.length, limit: list.limit })}
            </span>
          )}
        </div>
        <p className="text-sm text-gray-600">{v('hint')}</p>
      </header>

      {start.automatic && (
        <div className="flex items-center gap-3 rounded-md bg-blue-50 px-3 py-2 text-sm text-blue-900" data-vocabulary-automatic="">
          <p className="flex-1">{v('automatic')}</p>
          <SettingsButton label={v('chooseLanguage')} />
        </div>
      )}

      <div className="inline-flex self-start rounded-md border p-0.5" role="group" aria-label={v('languageLabel')}>
        {VOCABULARY_LANGUAGES.map((lang) => (
          <button
            key={lang}
            type="button"
            data-vocabulary-language={lang}
            aria-pressed={lang === language}
            className={`rounded px-3 py-1 text-sm ${lang === language ? 'bg-stone-900 text-white' : 'hover:bg-gray-100'}`}
            onClick={() => choose(lang)}
          >
            {t(`dictation.languages.${lang}`)}
          </button>
        ))}
      </div>

      <div className="flex flex-wrap items-end gap-2">
        <label className="flex min-w-48 flex-1 flex-col gap-1 text-sm">
          <span className="font-medium">{v('contentLabel')}</span>
          <input
            data-vocabulary-content=""
            className="rounded-md border px-2 py-1.5"
            value={content}
            onChange={(e) => setContent(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && add()}
          />
        </label>
        <label className="flex min-w-48 flex-1 flex-col gap-1 text-sm">
          <span className="font-medium">{v('soundsLikeLabel')}</span>
          <input
            data-vocabulary-sounds=""
            className="rounded-md border px-2 py-1.5"
            placeholder={v('soundsLikePlaceholder')}
            aria-label={v('soundsLikePlaceholder')}
            value={sounds}
            onChange={(e) => setSounds(e.target.value)}
          />
        </label>
        <button
          type="button"
          data-vocabulary-add=""
          disabled={!canAdd}
          className="rounded-md bg-stone-900 px-3 py-1.5 text-sm text-white disabled:opacity-40"
          onClick={add}
        >
          {adding ? v('adding') : v('add')}
        </button>
      </div>

      {actionFailure && (
        <p role="alert" className="text-sm text-red-700" data-vocabulary-error={actionFailure}>
          {failureText(actionFailure)}
        </p>
      )}

      {readFailure && (
        <div className="flex items-center gap-3" data-vocabulary-read-failed={readFailure}>
          <p className="text-sm text-red-700">{failureText(readFailure)}</p>
          <button type="button" data-vocabulary-retry="" className="rounded-md border px-3 py-1 text-sm hover:bg-gray-50" onClick={() => read(language)}>
            {v('retry')}
          </button>
        </div>
      )}

      {!list && !readFailure && <Skeletons fading />}
      {list && list.entries.length === 0 && (
        <p className="text-sm text-gray-600" data-vocabulary-empty="">
          {v('empty')}
        </p>
      )}
      {list && list.entries.length > 0 && (
        <ul className="flex flex-col gap-2" aria-label={v('listFor')} data-vocabulary-list={language} aria-busy={reading}>
          {list.entries.map((entry) =>
            editing?.id === entry.id ? (
              <li
                key={entry.id}
                className="flex flex-wrap items-center gap-2 rounded-lg border bg-white px-3 py-2"
                data-vocabulary-entry={entry.id}
                data-editing=""
              >
                <input
                  autoFocus
                  aria-label={v('editContentLabel')}
                  data-edit-content=""
                  className="min-w-40 flex-1 rounded-md border px-2 py-1 text-sm"
                  value={editing.content}
                  onChange={(e) => setEditing({ ...editing, content: e.target.value })}
                  onKeyDown={onEditKey}
                />
                <input
                  aria-label={v('editSoundsLikeLabel')}
                  data-edit-sounds=""
                  className="min-w-40 flex-1 rounded-md border px-2 py-1 text-sm"
                  value={editing.sounds}
                  onChange={(e) => setEditing({ ...editing, sounds: e.target.value })}
                  onKeyDown={onEditKey}
                />
                <button
                  type="button"
                  data-edit-save=""
                  disabled={editing.content.trim() === '' || busy}
                  className="rounded-md bg-stone-900 px-3 py-1 text-sm text-white disabled:opacity-40"
                  onClick={save}
                >
                  {saving ? v('saving') : v('save')}
                </button>
                <button type="button" data-edit-cancel="" className="rounded-md border px-3 py-1 text-sm" onClick={() => setEditing(null)}>
                  {v('cancel')}
                </button>
              </li>
            ) : (
              <li key={entry.id} className="flex items-center gap-3 rounded-lg border bg-white px-3 py-2" data-vocabulary-entry={entry.id}>
                <div className="min-w-0 flex-1">
                  <p className="text-sm font-medium" data-entry-content="">
                    {entry.content}
                  </p>
                  {(entry.soundsLike ?? []).length > 0 && (
                    <p className="text-xs text-gray-600">
                      {v('spokenAs')} {(entry.soundsLike ?? []).join(', ')}
                    </p>
                  )}
                </div>
                <button
                  type="button"
                  data-entry-edit={entry.id}
                  disabled={reading}
                  className="rounded-md px-2 py-1 text-xs hover:bg-gray-100 disabled:opacity-40"
                  onClick={() => setEditing({ id: entry.id, content: entry.content, sounds: (entry.soundsLike ?? []).join(', ') })}
                >
                  {v('edit')}
                </button>
                <button
                  type="button"
                  data-entry-remove={entry.id}
                  disabled={reading}
                  className="rounded-md px-2 py-1 text-xs text-red-700 hover:bg-gray-100 disabled:opacity-40"
                  onClick={() => setRemoving(entry)}
                >
                  {v('remove')}
                </button>
              </li>
            ),
          )}
        </ul>
      )}

      {removing && (
        <ConfirmDialog
          title={v('removeConfirmTitle')}
          message={v('removeConfirmMessage').replace('%TITLE%', removing.content)}
          confirm={v('removeConfirm')}
          cancel={v('removeCancel')}
          onConfirm={() => remove(removing)}
          onCancel={() => setRemoving(null)}
        />
      )}
    </section>
  );
}
