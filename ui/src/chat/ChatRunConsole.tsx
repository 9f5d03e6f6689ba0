// The shared run of a local action in the chat it belongs to: started for this chat, or started by the
// native side after the person approved the model's request in this chat (the run names its chat).
import { useEffect, useState } from 'react';
import { useSharedLocalActionRun } from '../approvals';
import { RunConsole } from '../approvals';
import { FORMS_PLAN_RECIPE } from '../approvals';
import { tOr } from '../i18n';

// The run's title in the interface language, by the key the native side gave or else by its recipe;
// else the title the native side gave the run.
function runTitle(recipeId: string | null, title: string | null, titleKey: string | null): string {
  if (!recipeId) return '';
  const fallback = title ?? recipeId;
  return tOr(titleKey ?? `chat.localActionTitles.${recipeId}`, tOr(`chat.localActionTitles.${recipeId}`, fallback));
}

export function ChatRunConsole({ sessionId }: { sessionId: string }) {
  const run = useSharedLocalActionRun();
  const [witnessed, setWitnessed] = useState(false);
  useEffect(() => {
    if (run.state === 'idle') setWitnessed(false);
    else if (run.state === 'running' && run.sessionId === null) setWitnessed(true);
  }, [run.state, run.sessionId, run.recipeId]);
  const ours = run.sessionId === sessionId || (run.sessionId === null && witnessed);
  // A form import's run has a console of its own above the composer.
  if (run.state === 'idle' || !ours || run.recipeId === FORMS_PLAN_RECIPE) return null;
  // A script approved in the chat shows here while it runs; its outcome then stays in its tool card.
  if (run.requestId !== null && run.state !== 'running') return null;
  // A run that failed before or without a line says why in its output.
  const lines = run.state === 'failed' && run.error ? [...run.lines, run.error] : run.lines;
  return (
    <RunConsole
      title={runTitle(run.recipeId, run.title, run.titleKey)}
      lines={lines}
      state={run.state}
      exitCode={run.exitCode}
      elapsedMs={run.elapsedMs}
      stopConfirmed={run.stopConfirmed}
      onStop={() => void run.stop()}
    />
  );
}
