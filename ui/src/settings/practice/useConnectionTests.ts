// The connection page's two automatic checks while it is open: the form test (900 ms after the last
// change, once for each plan and inputs, only the latest answer applied) and the practice server probe
// (900 ms after the host last changed, once for each host).
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invoke } from '../../core';
import { logger } from '../../core';
import { connectionErrorText } from '../../connections';
import { connectionParams, type ConnectionValues } from '../../connections';
import { testKey, testPlan, type Baseline } from './connectionModel';

export const SETTLE_MS = 900;

export type FormTest = { kind: 'idle' } | { kind: 'testing' } | { kind: 'needs_password' } | { kind: 'ok' } | { kind: 'failed'; text: string; code: string };

export type ServerProbe = { state: 'idle' | 'testing' | 'ok' | 'failed'; updating: boolean };

interface ProbeAnswer {
  ok?: boolean;
  error_code?: string | null;
}

export function useConnectionTests(form: ConnectionValues, baseline: Baseline | null) {
  const [test, setTest] = useState<FormTest>({ kind: 'idle' });
  const [server, setServer] = useState<ServerProbe>({ state: 'idle', updating: false });
  // The last answered test: its plan and inputs, and its answer.
  const lastTested = useRef<{ key: string; result: FormTest } | null>(null);
  // The test still under way: inputs changed and changed back while it runs wait for its answer
  // instead of asking a second time.
  const inFlight = useRef<{ key: string; answer: Promise<FormTest> } | null>(null);
  const lastProbedHost = useRef<string | null>(null);
  const testSeq = useRef(0);
  const serverSeq = useRef(0);
  // Bumped by "Test now": the checks run again at once, whatever ran before.
  const [now, setNow] = useState(0);
  const immediate = useRef(false);

  useEffect(
    () => () => {
      testSeq.current++;
      serverSeq.current++;
    },
    [],
  );

  useEffect(() => {
    const plan = testPlan(form, baseline);
    // Any change of the inputs leaves a test still running unanswered for the page.
    testSeq.current++;
    if (plan.kind === 'incomplete' || plan.kind === 'needs_password') {
      setTest(plan.kind === 'incomplete' ? { kind: 'idle' } : { kind: 'needs_password' });
      return;
    }
    const key = testKey(plan, form);
    // The same plan and inputs as the last answered test: its answer again, no second call.
    if (lastTested.current?.key === key) {
      setTest(lastTested.current.result);
      return;
    }
    const mine = testSeq.current;
    const apply = async (answer: Promise<FormTest>) => {
      setTest({ kind: 'testing' });
      const next = await answer;
      if (mine === testSeq.current) setTest(next);
    };
    // The same plan and inputs as the test under way: its answer, no second call.
    if (inFlight.current?.key === key && !immediate.current) {
      void apply(inFlight.current.answer);
      return;
    }
    setTest({ kind: 'idle' });
    const run = () => {
      const answer = (async (): Promise<FormTest> => {
        try {
          const reply =
            plan.kind === 'saved'
              ? await invoke<ProbeAnswer>('vireon_probe_saved_connection', { id: plan.id })
              : await invoke<ProbeAnswer>('vireon_probe_connection', { params: connectionParams(form) });
          return reply?.ok ? { kind: 'ok' } : { kind: 'failed', text: connectionErrorText(reply?.error_code), code: reply?.error_code ?? 'other' };
        } catch (reason) {
          logger.error('[VIREON] the connection test failed to run', { error: errorText(reason) });
          return { kind: 'failed', text: connectionErrorText('other'), code: 'other' };
        }
      })();
      const entry = { key, answer };
      inFlight.current = entry;
      // Every answer is remembered for its own inputs, also one that came after the inputs moved on.
      void answer.then((result) => {
        if (inFlight.current === entry) inFlight.current = null;
        lastTested.current = { key, result };
      });
      void apply(answer);
    };
    const timer = window.setTimeout(run, immediate.current ? 0 : SETTLE_MS);
    return () => window.clearTimeout(timer);
  }, [form, baseline, now]);

  useEffect(() => {
    const host = form.host.trim();
    if (host === '') {
      serverSeq.current++;
      lastProbedHost.current = null;
      setServer({ state: 'idle', updating: false });
      return;
    }
    if (host === lastProbedHost.current) return;
    const run = async () => {
      lastProbedHost.current = host;
      const mine = ++serverSeq.current;
      setServer({ state: 'testing', updating: false });
      let next: ServerProbe;
      try {
        const answer = await invoke<{ ok?: boolean; update_in_progress?: boolean }>('vireon_probe_server', { host });
        next = { state: answer?.ok ? 'ok' : 'failed', updating: answer?.ok === true && answer.update_in_progress === true };
      } catch (reason) {
        logger.error('[VIREON] the server probe failed to run', { error: errorText(reason) });
        next = { state: 'failed', updating: false };
      }
      if (mine === serverSeq.current) setServer(next);
    };
    const timer = window.setTimeout(() => void run(), immediate.current ? 0 : SETTLE_MS);
    return () => window.clearTimeout(timer);
  }, [form.host, now]);

  useEffect(() => {
    immediate.current = false;
  });

  const testNow = useCallback(() => {
    lastTested.current = null;
    inFlight.current = null;
    lastProbedHost.current = null;
    immediate.current = true;
    setNow((n) => n + 1);
  }, []);

  const dismissTest = useCallback(() => setTest({ kind: 'idle' }), []);

  return { test, server, testNow, dismissTest };
}
