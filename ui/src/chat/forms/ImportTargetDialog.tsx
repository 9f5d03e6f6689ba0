// The dialog "Import into which practice?": the saved practices and a new connection, a test that shows
// which practice answered, the decision what to save, and the activation of the chosen target.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invoke } from '../../core';
import { logger } from '../../core';
import { ConnectionFields } from '../../connections';
import { connectionErrorText } from '../../connections';
import { connectionParams, sslChoiceOf, type ConnectionValues } from '../../connections';
import { t } from '../../i18n';
import {
  connectionLine,
  failedProbe,
  identityOf,
  identityTone,
  initialChoice,
  NEW_CONNECTION,
  NO_CHOICES,
  practiceTitle,
  probeKey,
  probeResultOf,
  saveDecisionOf,
  type Choice,
  type IdentityChoices,
  type ProbeAnswer,
  type ProbeResult,
} from './practice';
import type { ActiveConnection, SavedConnection } from '../../core';
import { Dialog } from '../../widgets';

const TONES = {
  red: 'border-red-300 bg-red-50 text-red-900',
  amber: 'border-amber-300 bg-amber-50 text-amber-900',
  green: 'border-green-300 bg-green-50 text-green-900',
};

interface ActivateAnswer {
  ok?: boolean;
  active?: ActiveConnection | null;
  error_code?: string | null;
}

export function ImportTargetDialog({ onConfirm, onCancel }: { onConfirm: (c: ActiveConnection) => void; onCancel: () => void }) {
  const [loading, setLoading] = useState(true);
  const [saved, setSaved] = useState<SavedConnection[]>([]);
  const [choice, setChoice] = useState<Choice>({ kind: 'new' });
  const [values, setValues] = useState<ConnectionValues>(NEW_CONNECTION);
  const [passwordEdits, setPasswordEdits] = useState(0);
  const [probe, setProbe] = useState<{ key: string; result: ProbeResult } | null>(null);
  const [testing, setTesting] = useState(false);
  const [choices, setChoices] = useState<IdentityChoices>(NO_CHOICES);
  const [activating, setActivating] = useState(false);
  const [activationError, setActivationError] = useState<string | null>(null);
  const tests = useRef(0);
  const activation = useRef(false);

  const key = probeKey(choice, values, passwordEdits);
  const keyRef = useRef(key);
  keyRef.current = key;
  // A result made for another input is forgotten.
  const result = probe && probe.key === key ? probe.result : null;
  const chosen = choice.kind === 'saved' ? (saved.find((s) => s.id === choice.id) ?? null) : null;

  useEffect(() => {
    let live = true;
    invoke<SavedConnection[] | null>('vireon_list_connections')
      .then((list) => {
        if (!live) return;
        const items = list ?? [];
        setSaved(items);
        setChoice(initialChoice(items));
      })
      .catch((reason) => logger.warn('[VIREON-TARGET] the saved connections could not be read', { error: errorText(reason) }))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, []);

  const runTest = useCallback(async (): Promise<ProbeResult | null> => {
    const mine = ++tests.current;
    const asked = keyRef.current;
    setTesting(true);
    let outcome: ProbeResult;
    try {
      const answer =
        choice.kind === 'saved'
          ? await invoke<ProbeAnswer>('vireon_probe_saved_connection', { id: choice.id })
          : await invoke<ProbeAnswer>('vireon_probe_connection', { params: connectionParams(values) });
      outcome = probeResultOf(answer);
    } catch (reason) {
      logger.warn(choice.kind === 'saved' ? '[VIREON-PROBE] the saved-connection probe failed' : '[VIREON-PROBE] the probe command failed', {
        error: errorText(reason),
      });
      outcome = failedProbe('other');
    }
    if (mine !== tests.current) return null;
    setTesting(false);
    // Overtaken by a change of the input: the result belongs to nothing shown any more.
    if (asked !== keyRef.current) return null;
    setProbe({ key: asked, result: outcome });
    // The typed password is not kept once it has been used; emptying it is no change of the input.
    setValues((v) => (v.password === '' ? v : { ...v, password: '' }));
    if (outcome.ok) {
      setChoices(NO_CHOICES);
      setActivationError(null);
    }
    return outcome;
  }, [choice, values]);

  const use = async () => {
    if (testing || loading || activation.current) return;
    activation.current = true;
    try {
      const tested = result?.ok ? result : await runTest();
      if (!tested || !tested.ok) return;
      const identity = identityOf(chosen, tested.kundennummer, saved);
      // A fresh test reset the choices: a decision that needs one waits for the person.
      const decision = saveDecisionOf(identity, chosen, result?.ok ? choices : NO_CHOICES);
      if (decision === null) return;
      setActivating(true);
      setActivationError(null);
      try {
        const answer = await invoke<ActivateAnswer>('vireon_activate_connection', { connectionId: tested.connectionId, save: decision });
        if (answer?.ok && answer.active) {
          onConfirm(answer.active);
          return;
        }
        setActivationError(connectionErrorText(answer?.error_code));
      } catch (reason) {
        logger.warn('[VIREON-TARGET] the activation failed', { error: errorText(reason) });
        setActivationError(t('vireon.importConnection.activateFailed'));
      } finally {
        setActivating(false);
      }
    } finally {
      activation.current = false;
    }
  };

  const choose = (next: Choice) => {
    setChoice(next);
    setActivationError(null);
  };

  const reenterPassword = (s: SavedConnection) => {
    setValues({ host: s.host, port: s.port, database: s.database, username: s.username, password: '', sslMode: sslChoiceOf(s.ssl_mode ?? 'prefer') });
    choose({ kind: 'new' });
  };

  const changeFields = (next: ConnectionValues) => {
    if (next.password !== values.password) setPasswordEdits((n) => n + 1);
    setValues(next);
  };

  const identity = result?.ok ? identityOf(chosen, result.kundennummer, saved) : null;
  const needsPassword = chosen && (chosen.password_missing || (result && !result.ok && result.code === 'password_missing'));
  const busy = testing || loading || activating;

  return (
    <div className="fixed inset-0 z-[8000] flex items-center justify-center bg-black/30" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <Dialog
        onClose={onCancel}
        // The offer that opened it goes while it asks: the import places the focus once it is over.
        focusBack={() => null}
        aria-label={t('vireon.importConnection.title')}
        data-dialog="import-target"
        className="max-h-[92vh] w-[34rem] overflow-y-auto rounded-xl bg-white p-5 shadow-xl"
      >
        <h2 className="mb-3 text-lg font-semibold">{t('vireon.importConnection.title')}</h2>
        {loading ? (
          <p className="text-sm text-gray-500" data-loading-saved="">
            {t('vireon.importConnection.loadingSaved')}
          </p>
        ) : null}
        {saved.length > 0 ? (
          <fieldset className="mb-3" data-saved-list="">
            <legend className="mb-1 text-sm font-medium">{t('vireon.importConnection.savedHeading')}</legend>
            {saved.map((s) => (
              <label key={s.id} className="mb-1 flex items-start gap-2 rounded-md border p-2 text-sm" data-saved-connection={s.id}>
                <input
                  type="radio"
                  name="target"
                  className="mt-1"
                  checked={choice.kind === 'saved' && choice.id === s.id}
                  onChange={() => choose({ kind: 'saved', id: s.id })}
                />
                <span>
                  <span className="block font-medium" data-practice-name="">
                    {practiceTitle(s)}
                  </span>
                  <span className="block">
                    {s.kundennummer ? t('vireon.connections.kundennummer', { value: s.kundennummer }) : t('vireon.connections.notChecked')}
                  </span>
                  <span className="block text-gray-600">{connectionLine(s)}</span>
                  {s.from_settings ? <span className="block text-xs text-gray-500">{t('vireon.connections.fromSettings')}</span> : null}
                  {s.password_missing ? <span className="block text-xs text-amber-700">{t('vireon.connections.passwordMissing')}</span> : null}
                </span>
              </label>
            ))}
            <label className="flex items-center gap-2 rounded-md border p-2 text-sm" data-new-connection-choice="">
              <input type="radio" name="target" checked={choice.kind === 'new'} onChange={() => choose({ kind: 'new' })} />
              {t('vireon.importConnection.newConnection')}
            </label>
          </fieldset>
        ) : null}
        {choice.kind === 'new' && !loading ? (
          <div className="mb-3">
            <ConnectionFields values={values} onChange={changeFields} passwordSaved={false} disabled={activating} />
          </div>
        ) : null}
        {needsPassword && chosen ? (
          <button type="button" className="mb-3 text-sm underline" data-reenter-password="" onClick={() => reenterPassword(chosen)}>
            {t('vireon.importConnection.enterPassword')}
          </button>
        ) : null}
        {result && !result.ok ? (
          <p role="alert" className="mb-3 rounded-md bg-red-50 p-2 text-sm text-red-900" data-probe-error={result.code}>
            {result.message}
          </p>
        ) : null}
        {result?.ok && identity ? (
          <div className={`mb-3 rounded-md border p-2 text-sm ${TONES[identityTone(identity)]}`} data-identity={identity.kind}>
            <p className="font-medium">{t('vireon.importConnection.answered', { kundennummer: result.kundennummer })}</p>
            {identity.kind === 'known_elsewhere' ? (
              <>
                <p>{t('vireon.importConnection.knownElsewhere', { kundennummer: result.kundennummer, host: identity.entry.host })}</p>
                <label className="mt-1 flex items-center gap-2">
                  <input
                    type="radio"
                    name="known"
                    data-known-choice="update"
                    checked={choices.knownElsewhere === 'update'}
                    onChange={() => setChoices({ ...choices, knownElsewhere: 'update' })}
                  />
                  {t('vireon.importConnection.updateAddress')}
                </label>
                <label className="flex items-center gap-2">
                  <input
                    type="radio"
                    name="known"
                    data-known-choice="dont"
                    checked={choices.knownElsewhere === 'dont'}
                    onChange={() => setChoices({ ...choices, knownElsewhere: 'dont' })}
                  />
                  {t('vireon.importConnection.dontSave')}
                </label>
              </>
            ) : null}
            {identity.kind === 'mismatch' ? (
              <>
                <p>{t('vireon.importConnection.mismatch', { saved: identity.saved, answered: identity.answered })}</p>
                {identity.other ? <p>{t('vireon.importConnection.mismatchIsSaved', { host: identity.other.host })}</p> : null}
                <label className="mt-1 flex items-center gap-2">
                  <input
                    type="checkbox"
                    data-save-as-new=""
                    checked={choices.saveAsNew}
                    onChange={(e) => setChoices({ ...choices, saveAsNew: e.target.checked })}
                  />
                  {t('vireon.importConnection.saveAsNew')}
                </label>
              </>
            ) : null}
          </div>
        ) : null}
        <div className="flex items-center justify-end gap-2">
          <button type="button" className="rounded-md border px-3 py-1.5 text-sm" data-cancel="" onClick={onCancel}>
            {t('common.cancel')}
          </button>
          <button type="button" className="rounded-md border px-3 py-1.5 text-sm" data-test-connection="" disabled={busy} onClick={() => void runTest()}>
            {testing ? t('vireon.importConnection.testing') : t('vireon.importConnection.test')}
          </button>
          <button
            type="button"
            className="rounded-md bg-gray-900 px-3 py-1.5 text-sm text-white disabled:bg-gray-300"
            data-use-practice=""
            disabled={busy}
            onClick={() => void use()}
          >
            {activating ? t('vireon.importConnection.activating') : t('vireon.importConnection.confirm')}
          </button>
        </div>
        {activationError ? (
          <p role="alert" className="mt-2 text-sm text-red-800" data-activation-error="">
            {activationError}
          </p>
        ) : null}
      </Dialog>
    </div>
  );
}
