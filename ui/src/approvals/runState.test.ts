import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { t } from '../i18n/texts';
import { scriptFingerprint } from './fingerprint';
import { resultLine } from './RunConsole';
import { addLine, beginFromEvent, beginRun, failRun, failureMessage, finishFromEvent, finishFromOutcome, formatElapsed } from './runState';

describe('the shared run', () => {
  it('overwriting lines replace each other after the first one', () => {
    let run = beginRun('recipe', null, 0);
    run = addLine(run, { recipe_id: 'recipe', line: 'start', overwrite: false });
    for (const p of ['10%', '50%', '100%']) run = addLine(run, { recipe_id: 'recipe', line: p, overwrite: true });
    run = addLine(run, { recipe_id: 'other', line: 'not ours' });
    expect(run.lines).toEqual(['start', '100%']);
    run = addLine(run, { recipe_id: 'recipe', line: 'done' });
    run = addLine(run, { recipe_id: 'recipe', line: '1/2', overwrite: true });
    expect(run.lines).toEqual(['start', '100%', 'done', '1/2']);
  });

  it('ends by its events and by the command answer', () => {
    const run = beginRun('r', 's1', 1000);
    expect(finishFromEvent(run, { recipe_id: 'x', ok: true }, 2000)).toBe(run);
    expect(finishFromEvent(run, { recipe_id: 'r', ok: false, error: 'boom' }, 2500)).toMatchObject({ state: 'failed', error: 'boom', elapsedMs: 1500 });
    const cases: [Parameters<typeof finishFromOutcome>[1], string][] = [
      [{ exit_code: 0, succeeded: true, stop_confirmed: true }, 'succeeded'],
      [{ exit_code: 3, succeeded: false }, 'failed'],
      [{ exit_code: null, cancelled: true, stop_confirmed: false }, 'stopped'],
    ];
    for (const [outcome, state] of cases) expect(finishFromOutcome(run, outcome, 3000).state).toBe(state);
    expect(finishFromOutcome(run, cases[2][0], 3000).stopConfirmed).toBe(false);
    expect(failRun(run, failureMessage('{"code":"CONFIG_ERROR","message":"no such recipe","details":null}'), 1200)).toMatchObject({
      state: 'failed',
      error: 'no such recipe',
    });
    expect(failureMessage('{"code":"X","message":"  "}')).toBe('{"code":"X","message":"  "}');
  });

  it('follows a script approved in a chat from its start event to how it ended', () => {
    const run = beginFromEvent({ recipe_id: 'check', request_id: 'req-1', session_id: 's1', title: 'Check', title_key: 'chat.localActionTitles.check' }, 1000);
    expect(run).toMatchObject({
      state: 'running',
      recipeId: 'check',
      requestId: 'req-1',
      sessionId: 's1',
      title: 'Check',
      titleKey: 'chat.localActionTitles.check',
    });
    expect(beginFromEvent({ recipe_id: 'check' }, 1000).titleKey).toBeNull();
    // The end of another approval's run of the same recipe, or of the person's own run, is not this run's.
    expect(finishFromEvent(run, { recipe_id: 'check', ok: true, request_id: 'req-2', outcome: 'succeeded' }, 2000)).toBe(run);
    expect(finishFromEvent(run, { recipe_id: 'check', ok: true }, 2000)).toBe(run);
    const cases: [string, boolean, number | null, boolean, string][] = [
      ['succeeded', true, 0, true, 'succeeded'],
      ['failed', false, 2, true, 'failed'],
      ['stopped', false, null, false, 'stopped'],
      ['could_not_start', false, null, true, 'failed'],
    ];
    for (const [outcome, ok, exit_code, stop_confirmed, state] of cases) {
      const ended = finishFromEvent(run, { recipe_id: 'check', ok, request_id: 'req-1', outcome, exit_code, stop_confirmed }, 3500);
      expect(ended).toMatchObject({ state, exitCode: exit_code, stopConfirmed: stop_confirmed, elapsedMs: 2500 });
    }
    // A forms plan's start names no request: its end, also without one, is followed as before.
    const forms = beginFromEvent({ recipe_id: 'vireon_forms_import' }, 0);
    expect(forms.requestId).toBeNull();
    expect(finishFromEvent(forms, { recipe_id: 'vireon_forms_import', ok: true, error: null }, 10).state).toBe('succeeded');
    // The next plan of a batch starts: its batch and chat stay; another recipe's start leaves the batch.
    const batch = { total: 3, earlier: [{ planId: 'p1', state: 'succeeded' as const, lines: ['a'], error: null }] };
    const inBatch = { ...beginRun('vireon_forms_import', 's1', 0), batch };
    expect(beginFromEvent({ recipe_id: 'vireon_forms_import' }, 5, inBatch)).toMatchObject({ state: 'running', sessionId: 's1', batch, lines: [] });
    expect(beginFromEvent({ recipe_id: 'check', request_id: 'r' }, 5, inBatch).batch.total).toBe(0);
  });

  it('shows its time and result', () => {
    expect([0, 999, 61_000, 600_500].map(formatElapsed)).toEqual(['0:00', '0:00', '1:01', '10:00']);
    expect(resultLine('stopped', null, false, t)).toBe(t('localActions.console.stopNotConfirmed'));
    expect(resultLine('stopped', null, true, t)).toBe(t('localActions.console.stopped'));
    expect(resultLine('failed', null, true, t)).toBe(t('localActions.console.failedWithCode', { code: '—' }));
    expect(resultLine('planned', null, true, t)).toBe(t('localActions.console.planned'));
  });

  it('fingerprints the script text exactly as shown', async () => {
    for (const script of ['echo hi', 'echo hi\n', 'grüße "ä"\n']) {
      expect(await scriptFingerprint(script)).toBe(createHash('sha256').update(script, 'utf8').digest('hex'));
    }
    expect(await scriptFingerprint('echo hi')).not.toBe(await scriptFingerprint('echo hi\n'));
  });
});
