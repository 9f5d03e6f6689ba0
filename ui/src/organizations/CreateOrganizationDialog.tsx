// Creating an organisation: a name and an optional slug that follows the name until the person
// writes one of their own.
import { useState } from 'react';
import { useApp } from '../state';
import { t } from '../i18n';
import { createOrganization } from './commands';
import { buttonClass, Dialog, DialogError, inputClass, primaryClass } from './Dialog';
import { failureMessage, isSlugTaken, NAME_MAX, nameProblem, SLUG_MAX, slugFromName } from './rules';

export function CreateOrganizationDialog({ onClose, onCreated }: { onClose: () => void; onCreated: () => void }) {
  const controller = useApp();
  const [name, setName] = useState('');
  const [slug, setSlug] = useState('');
  const [shown, setShown] = useState(false);
  const [saving, setSaving] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);

  const nameError = shown ? nameProblem(name) : null;

  const onName = (next: string) => {
    // The slug follows the name while it is empty or still the one the previous name gave.
    if (slug === '' || slug === slugFromName(name)) setSlug(slugFromName(next));
    setName(next);
    setShown(true);
  };

  const submit = async () => {
    setShown(true);
    if (nameProblem(name) !== null || saving) return;
    const trimmed = name.trim();
    const ownSlug = slug.trim();
    setSaving(true);
    setProblem(null);
    try {
      await createOrganization(trimmed, ownSlug === '' ? undefined : ownSlug);
      controller.showToast(t('organizations.orgCreated', { name: trimmed }));
      onCreated();
    } catch (reason) {
      if (isSlugTaken(reason)) {
        setProblem(t('organizations.organizationExists'));
      } else {
        const text = failureMessage(reason) || t('organizations.unexpectedError');
        setProblem(text);
        controller.showErrorToast(text);
      }
      setSaving(false);
    }
  };

  return (
    <Dialog name="create-organization" title={t('organizations.create')} closable={!saving} onClose={onClose}>
      <form
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <DialogError text={problem} />
        <label className="mb-1 block text-sm font-medium" htmlFor="org-create-name">
          {t('organizations.orgNameLabel')}
        </label>
        <input
          id="org-create-name"
          data-field="name"
          className={inputClass}
          value={name}
          maxLength={NAME_MAX}
          placeholder={t('organizations.orgNamePlaceholder')}
          aria-invalid={nameError !== null}
          aria-describedby={nameError ? 'org-create-name-error' : undefined}
          autoFocus
          onChange={(e) => onName(e.target.value)}
        />
        <p id="org-create-name-error" data-field-error="name" className="mb-3 mt-1 min-h-5 text-sm text-red-700">
          {nameError ? t(nameError) : ''}
        </p>
        <label className="mb-1 block text-sm font-medium" htmlFor="org-create-slug">
          {t('organizations.urlSlugLabel')}
        </label>
        <input
          id="org-create-slug"
          data-field="slug"
          className={inputClass}
          value={slug}
          maxLength={SLUG_MAX}
          placeholder={t('organizations.urlSlugPlaceholder')}
          aria-describedby="org-create-slug-help"
          onChange={(e) => setSlug(e.target.value.toLowerCase())}
        />
        <p id="org-create-slug-help" className="mb-4 mt-1 text-xs text-gray-600">
          {t('organizations.urlSlugHelp')}
        </p>
        <div className="flex justify-end gap-2">
          <button type="button" className={buttonClass} disabled={saving} onClick={onClose}>
            {t('organizations.cancel')}
          </button>
          <button type="submit" data-action="create-submit" className={primaryClass} disabled={saving || name.trim() === ''}>
            {saving ? t('organizations.creating') : t('organizations.create')}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
