// The document's tags. The shared tag editor of the save-to-knowledge dialog is being made into one
// component beside this work; this file is the one import to switch to it.
import { useState } from 'react';
import { t } from '../i18n/texts';

export const MAX_TAGS = 20;
export const MAX_TAG_LENGTH = 40;
const SHOWN_TAGS = 3;

// The tags after adding one: blank and repeated ones are not added, nor any beyond the limit.
export function addTag(tags: readonly string[], typed: string): string[] {
  const tag = typed.trim();
  if (tag === '' || tags.includes(tag) || tags.length >= MAX_TAGS) return [...tags];
  return [...tags, tag];
}

export function TagEditor({ tags, disabled, onChange }: { tags: readonly string[]; disabled?: boolean; onChange: (tags: string[]) => void }) {
  const [typed, setTyped] = useState('');
  const [all, setAll] = useState(false);
  const shown = all ? tags : tags.slice(0, SHOWN_TAGS);
  const hidden = tags.length - shown.length;
  const add = () => {
    onChange(addTag(tags, typed));
    setTyped('');
  };
  return (
    <div data-document-tags="" className="flex flex-wrap items-center gap-1 text-xs">
      {shown.map((tag) => (
        <span key={tag} data-tag={tag} className="flex items-center gap-1 rounded bg-gray-100 px-2 py-0.5">
          #{tag}
          {disabled ? null : (
            <button type="button" aria-label={t('knowledgeEditor.tagRemoveAria')} onClick={() => onChange(tags.filter((x) => x !== tag))}>
              ×
            </button>
          )}
        </span>
      ))}
      {hidden > 0 ? (
        <button type="button" aria-label={t('knowledgeEditor.tagsAll')} onClick={() => setAll(true)}>
          +{hidden} <span className="sr-only">{hidden === 1 ? t('knowledgeEditor.tagsMoreOne') : t('knowledgeEditor.tagsMore', { count: hidden })}</span>
        </button>
      ) : null}
      {disabled ? null : tags.length >= MAX_TAGS ? (
        <span>{t('knowledgeEditor.tagLimitReached')}</span>
      ) : (
        <>
          <input
            value={typed}
            maxLength={MAX_TAG_LENGTH}
            aria-label={t('knowledgeEditor.tagAddAria')}
            placeholder={t('knowledgeEditor.tagInputPlaceholder')}
            className="w-28 bg-transparent outline-none"
            onChange={(event) => setTyped(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                add();
              }
            }}
          />
          <button type="button" disabled={typed.trim() === ''} onClick={add}>
            {t('knowledgeEditor.tagAddButton')}
          </button>
        </>
      )}
    </div>
  );
}
