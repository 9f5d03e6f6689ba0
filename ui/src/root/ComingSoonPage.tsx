import { t } from '../i18n';

// "/projects" and "/agents": a title, a disabled create button that says it is coming, an empty state.
export function ComingSoonPage({ area }: { area: 'projects' | 'agents' }) {
  const button = area === 'projects' ? 'projects.newProject' : 'agents.newAgent';
  const hint = `${area}-coming-soon`;
  return (
    <section data-view={area} className="mx-auto flex max-w-3xl flex-col gap-6 p-8">
      <header className="flex items-start justify-between gap-4">
        <div>
          <h1 className="text-2xl font-semibold">{t(`${area}.title`)}</h1>
          <p className="text-gray-500">{t(`${area}.subtitle`)}</p>
        </div>
        <button type="button" disabled aria-describedby={hint} className="rounded-md bg-gray-200 px-3 py-1.5 text-gray-500">
          {t(button)}
        </button>
        <span id={hint} className="sr-only">
          {t(`${area}.comingSoon`)}
        </span>
      </header>
      <div className="rounded-lg border border-dashed p-10 text-center">
        <p className="font-medium">{t(`${area}.emptyTitle`)}</p>
        <p className="text-sm text-gray-500">{t(`${area}.emptyBody`)}</p>
      </div>
    </section>
  );
}
