// The microphone test: a dialog that starts a level test on the saved microphone and shows its meter.
// Each opening is one test with a fresh token; events of any other token (an earlier test, a dictation
// started meanwhile) are ignored. Closing, in whatever way, ends the listeners and stops the test,
// also when the start has not answered yet (it is stopped once it does).
import { useEffect, useRef, useState } from 'react';
import { errorText, listen } from '../core';
import { logger } from '../core';
import { t } from '../i18n';
import { Dialog } from '../widgets';
import { MIC_LEVEL_EVENT, MIC_TEST_ENDED_EVENT, startMicTest, stopMicTest } from './commands';
import { meterPercent } from './model';

type Phase = 'waiting' | 'running' | 'denied' | 'failed';

interface TokenPayload {
  token?: unknown;
  level?: unknown;
}

export function MicTestDialog({ device, onClose }: { device: string | null; onClose: () => void }) {
  const [phase, setPhase] = useState<Phase>('waiting');
  const [level, setLevel] = useState<number | null>(null);
  const [ended, setEnded] = useState(false);
  const [missing, setMissing] = useState<string | null>(null);
  const deviceRef = useRef(device);

  useEffect(() => {
    const token = crypto.randomUUID();
    let open = true;
    let answered = false;
    const stopLevels = listen<TokenPayload>(MIC_LEVEL_EVENT, (p) => {
      if (open && p?.token === token) setLevel(meterPercent(p.level));
    });
    const stopEnded = listen<TokenPayload>(MIC_TEST_ENDED_EVENT, (p) => {
      if (open && p?.token === token) setEnded(true);
    });
    startMicTest(deviceRef.current, token).then(
      (tested) => {
        answered = true;
        if (!open) {
          void stopMicTest(token).catch(() => {});
          return;
        }
        setPhase('running');
        if (tested?.source === 'defaultBecauseMissing') setMissing(tested.name ?? deviceRef.current ?? '');
      },
      (reason) => {
        answered = true;
        logger.warn('[DICTATION] microphone test did not start', { error: errorText(reason) });
        if (open) setPhase(reason === 'mic_denied' ? 'denied' : 'failed');
      },
    );
    return () => {
      open = false;
      stopLevels();
      stopEnded();
      if (answered) void stopMicTest(token).catch(() => {});
    };
  }, []);

  const percent = level ?? 0;
  return (
    <div className="fixed inset-0 z-[9100] flex items-center justify-center bg-black/30" data-mic-test-backdrop="">
      <Dialog onClose={onClose} aria-label={t('dictation.microphone.testTitle')} data-mic-test={phase} className="w-[26rem] rounded-xl bg-white p-5 shadow-xl">
        <h3 className="mb-1 text-base font-semibold">{t('dictation.microphone.testTitle')}</h3>
        <p className="mb-4 text-sm text-gray-600">{t('dictation.microphone.testHint')}</p>
        {missing !== null && (
          <p className="mb-3 rounded-md bg-amber-50 px-3 py-2 text-sm text-amber-900" data-mic-test-missing="">
            {t('dictation.microphone.testMissing', { name: missing })}
          </p>
        )}
        {phase === 'waiting' && (
          <p className="mb-3 text-sm text-gray-600" data-mic-test-waiting="">
            {t('dictation.microphone.testWaiting')}
          </p>
        )}
        {phase === 'denied' && (
          <p className="mb-3 text-sm text-red-700" data-mic-test-error="denied">
            {t('dictation.microphone.testDenied')}
          </p>
        )}
        {phase === 'failed' && (
          <p className="mb-3 text-sm text-red-700" data-mic-test-error="failed">
            {t('dictation.microphone.testFailed')}
          </p>
        )}
        {phase === 'running' && (
          <div className="mb-3 flex items-center gap-3">
            <div
              role="meter"
              aria-label={t('dictation.microphone.testLevel')}
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={percent}
              data-mic-meter={percent}
              className="h-2 flex-1 overflow-hidden rounded-full bg-gray-200"
            >
              <div className="h-full rounded-full bg-green-600 transition-[width] duration-75" style={{ width: `${percent}%` }} />
            </div>
            {level !== null && (
              <span className="rounded-full bg-green-100 px-2 py-0.5 text-xs text-green-800" data-mic-test-active="">
                {t('dictation.microphone.testActive')}
              </span>
            )}
          </div>
        )}
        {ended && (
          <p className="mb-3 text-sm text-gray-700" data-mic-test-ended="">
            {t('dictation.microphone.testEnded')}
          </p>
        )}
        <div className="flex justify-end">
          <button type="button" data-mic-test-close="" className="rounded-md border px-3 py-1.5 text-sm hover:bg-gray-50" onClick={onClose}>
            {t('dictation.microphone.testClose')}
          </button>
        </div>
      </Dialog>
    </div>
  );
}
