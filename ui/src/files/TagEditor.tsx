// The tag editor of knowledge documents: chips with a remove button and an input that adds a tag on
// Enter or with the button. At most 20 tags of at most 40 characters, no duplicates.
import { useState } from 'react';
import { t } from '../i18n';

export const MAX_TAGS = 20;
export const MAX_TAG_LENGTH = 40;

// The tags after adding `input`; unchanged when it is empty, a duplicate or the list is full.
export function withTag(tags: readonly string[], input: string): string[] {
  const tag = input.trim().slice(0, MAX_TAG_LENGTH);
  if (!tag || tags.length >= MAX_TAGS || tags.includes(tag)) return [...tags];
  return [...tags, tag];
}

export interface TagEditorProps {
  tags: readonly string[];
  onChange: (tags: string[]) => void;
  disabled?: boolean;
}

export function TagEditor({ tags, onChange, disabled = false }: TagEditorProps) {
  const [input, setInput] = useState('');
  const add = () => {
    const next = withTag(tags, input);
    if (next.length !== tags.length) onChange(next);
    setInput('');
  };
  return (
    <div className="flex flex-wrap items-center gap-2" data-tag-editor="">
      {tags.map((tag) => (
        <span key={tag} className="rounded-full bg-gray-100 px-2 text-xs" data-tag={tag}>
          {tag}
          <button
            type="button"
            className="ml-1"
            disabled={disabled}
            aria-label={t('knowledge.modal.tagRemoveAria', { tag })}
            onClick={() => onChange(tags.filter((x) => x !== tag))}
          >
            ✕
          </button>
        </span>
      ))}
      <input
        className="rounded-md border border-gray-300 px-2 py-1 text-sm"
        value={input}
        maxLength={MAX_TAG_LENGTH}
        disabled={disabled || tags.length >= MAX_TAGS}
        placeholder={t('knowledge.modal.tagInputPlaceholder')}
        aria-label={t('knowledge.modal.tagAddAria')}
        onChange={(e) => setInput(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            add();
          }
        }}
        data-tag-input=""
      />
      <button type="button" className="text-sm" onClick={add} disabled={disabled || tags.length >= MAX_TAGS}>
        {t('knowledge.modal.tagAddButton')}
      </button>
    </div>
  );
}
