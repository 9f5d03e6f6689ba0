import { useEffect, useState } from 'react';
import { invoke } from '../../core';
import { t } from '../../i18n';

interface EnvironmentInfo {
  name: string;
  release: boolean;
}

// The key and tone of the badge for an environment answer; null shows nothing.
export function badgeOf(info: EnvironmentInfo | 'failed'): { key: string; warning: boolean } | null {
  if (info === 'failed') return { key: 'environment.unknown', warning: true };
  if (info.release) return null;
  if (info.name === 'test') return { key: 'environment.test', warning: false };
  if (info.name === 'production' || info.name === 'local') return { key: 'environment.production', warning: true };
  return { key: 'environment.unknown', warning: true };
}

export function EnvironmentBadge() {
  const [info, setInfo] = useState<EnvironmentInfo | 'failed' | null>(null);
  useEffect(() => {
    let live = true;
    invoke<EnvironmentInfo>('environment_info').then(
      (answer) => live && setInfo(answer),
      () => live && setInfo('failed'),
    );
    return () => {
      live = false;
    };
  }, []);
  const badge = info === null ? null : badgeOf(info);
  if (!badge) return null;
  return (
    <div
      data-environment-badge={badge.key}
      className={`pointer-events-none fixed left-1/2 top-1 z-[60] -translate-x-1/2 rounded-full px-2 py-0.5 text-[10px] font-semibold ${
        badge.warning ? 'bg-red-600 text-white' : 'bg-gray-200 text-gray-700'
      }`}
    >
      {t(badge.key)}
    </div>
  );
}
