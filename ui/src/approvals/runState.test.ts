import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { t } from '../i18n/texts';
import { scriptFingerprint } from './fingerprint';
import { resultLine } from './RunConsole';
import { addLine, beginRun, failRun, failureMessage, finishFromEvent, finishFromOutcome, formatElapsed } from './runState';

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
