import { useEffect, useState } from 'react';
import { errorText, invoke } from '../core';
import { logger } from '../core';
import { LocalActionView } from '../approvals';
import { useSharedLocalActionRun } from '../approvals';
import type { LocalActionRequest } from '../approvals';
import { RunConsole } from '../approvals';
import { t, tOr } from '../i18n';
import { ReadFailure, useBlockWindowEscape } from '../widgets';
import { failureMessage } from './errors';
import { useCommand } from './useCommand';

type ScriptPreview = Omit<LocalActionRequest, 'request_id'>;

interface Recipe {
  id: string;
  title: string;
  summary: string;
  integration: string;
}

// The connector's local actions: each recipe with a run button. Run shows the prepared script in the
// local-action approval dialog; approval starts the shared run with exactly that script, and the run
// console follows below.
export function LocalActionsPanel({ connectorId }: { connectorId: string }) {
  const run = useSharedLocalActionRun();
  const recipes = useCommand(() => invoke<Recipe[]>('list_local_action_recipes'));
  const [preview, setPreview] = useState<LocalActionRequest | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [started, setStarted] = useState(false);
  useBlockWindowEscape(preview !== null);

  useEffect(() => {
    if (recipes.kind === 'failed') logger.error('[SETTINGS] local actions could not be read', { error: errorText(recipes.reason) });
  }, [recipes]);
  const items = recipes.kind === 'loaded' ? (recipes.value ?? []).filter((r) => r.integration === connectorId) : [];

  const ask = async (recipe: Recipe) => {
    setFailure(null);
    try {
      const shown = await invoke<ScriptPreview>('preview_local_action', { recipeId: recipe.id });
      setPreview({ ...shown, request_id: `preview-${recipe.id}` });
    } catch (reason) {
      setFailure(failureMessage(reason) || errorText(reason));
    }
  };

  const decide = (approved: boolean) => {
    const shown = preview;
    setPreview(null);
    if (!approved || !shown) return;
    setStarted(true);
    void run.start(shown.recipe_id, shown.script);
  };

  const running = run.state === 'running';
  return (
    <section data-local-actions="" className="rounded-lg border p-4">
      <h3 className="mb-2 font-semibold">{t('localActions.heading')}</h3>
      {recipes.kind === 'loading' && (
        <p className="text-sm text-gray-500" aria-busy="true" data-local-actions-loading="">
          {t('connectors.actionsLoading')}
        </p>
      )}
      {recipes.kind === 'failed' && <ReadFailure area="local-actions" what={t('localActions.loadFailed')} reason={recipes.reason} onRetry={recipes.retry} />}
      {recipes.kind === 'loaded' && items.length === 0 && <p className="text-sm text-gray-500">{t('localActions.none')}</p>}
      {recipes.kind === 'loaded' && items.length > 0 && (
        <ul className="space-y-2">
          {items.map((r) => (
            <li key={r.id} data-recipe={r.id} className="flex items-start gap-3">
              <div className="min-w-0 flex-1">
                <p className="font-medium">{tOr(`chat.localActionTitles.${r.id}`, r.title)}</p>
                <p className="text-sm text-gray-600">{tOr(`localActions.summaries.${r.id}`, r.summary)}</p>
              </div>
              <button
                type="button"
                data-run={r.id}
                className="rounded-md border px-3 py-1 text-sm hover:bg-gray-50"
                disabled={running}
                onClick={() => void ask(r)}
              >
                {t('localActions.run')}
              </button>
            </li>
          ))}
        </ul>
      )}
      {failure && (
        <p className="mt-2 text-sm text-red-700" data-preview-failure="">
          {failure}
        </p>
      )}
      {started && run.state !== 'idle' && (
        <div className="mt-3">
          <RunConsole
            title={run.recipeId ?? ''}
            lines={run.lines}
            state={run.state}
            exitCode={run.exitCode}
            elapsedMs={run.elapsedMs}
            stopConfirmed={run.stopConfirmed}
            onStop={() => void run.stop()}
          />
        </div>
      )}
      {preview && <LocalActionView key={preview.request_id} request={preview} onDecide={decide} />}
    </section>
  );
}
