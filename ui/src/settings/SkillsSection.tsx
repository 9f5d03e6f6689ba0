import { useEffect } from 'react';
import { errorText, invoke } from '../core';
import { logger } from '../core';
import { t, tOr } from '../i18n';
import { useCommand } from './useCommand';

interface Skill {
  name: string;
  description: string;
}

// "form_import" → "Form import".
export function skillTitle(name: string): string {
  const spaced = name.replace(/_/g, ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

export function SkillsSection() {
  const skills = useCommand(() => invoke<Skill[]>('list_skills'));
  useEffect(() => {
    if (skills.kind === 'failed') logger.error('[SKILLS] list_skills failed', { error: errorText(skills.reason) });
  }, [skills]);
  return (
    <div data-section-body="skills" className="flex flex-col gap-3">
      <p className="text-sm text-gray-600">{t('skills.subtitle')}</p>
      {skills.kind === 'loading' && (
        <p className="text-sm text-gray-500" aria-busy="true" data-skills-loading="">
          {t('common.loading')}
        </p>
      )}
      {skills.kind === 'failed' && (
        <div role="alert">
          <p className="text-sm text-red-700" data-skills-failed="">
            {t('skills.loadError')}
          </p>
          <button type="button" data-action="skills-retry" className="mt-1 text-sm font-medium text-[#b45309] hover:underline" onClick={skills.retry}>
            {t('common.retry')}
          </button>
        </div>
      )}
      {skills.kind === 'loaded' && (skills.value ?? []).length === 0 && <p className="text-sm text-gray-500">{t('skills.empty')}</p>}
      {skills.kind === 'loaded' && (
        <ul className="flex flex-col gap-2">
          {(skills.value ?? []).map((s) => (
            <li key={s.name} data-skill={s.name} className="rounded-lg border p-3">
              <p className="font-medium">{tOr(`skills.titles.${s.name}`, skillTitle(s.name))}</p>
              <p className="text-sm text-gray-600">{tOr(`skills.descriptions.${s.name}`, s.description)}</p>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
