// The Dictation section of the settings window: the switch, the readiness, the microphone with its
// live test, the model and language, the hold key, the permissions and, once, the question whether
// to switch on the desktop's accessibility support for applications. Settings, status and
// microphones are read together and the service apart, on showing and again whenever the window
// gains focus; only the latest read of each is shown.
import { useCallback, useEffect, useRef, useState } from 'react';
import { getLocale, t } from '../i18n';
import { getService, getSettings, getStatus, listMicrophones, requestPermission, setSettings } from './commands';
import { MicTestDialog } from './MicTestDialog';
import {
  DEFAULT_HOLD_KEY,
  GENERAL_LANGUAGES,
  HOLD_KEYS,
  MEDICAL_LANGUAGES,
  readiness,
  type DictationSettings,
  type DictationStatus,
  type LanguageCode,
  type Microphone,
  type Tone,
} from './model';

interface Loaded {
  settings: DictationSettings;
  status: DictationStatus;
  microphones: Microphone[];
}

type Read = { kind: 'loading' } | { kind: 'failed' } | ({ kind: 'loaded' } & Loaded);

const PILL: Record<Tone, string> = {
  neutral: 'bg-gray-100 text-gray-700',
  error: 'bg-red-100 text-red-800',
  warning: 'bg-amber-100 text-amber-900',
  connected: 'bg-green-100 text-green-800',
};

// Set once the person has answered the question about the desktop's accessibility support: it is
// asked once, whatever the answer.
const TOOLKIT_ASKED_KEY = 'corvella.dictation.toolkitAccessibilityAsked';

function toolkitAsked(): boolean {
  try {
    return window.localStorage.getItem(TOOLKIT_ASKED_KEY) === 'true';
  } catch {
    return false;
  }
}

// The first option stands for the system default; any other value is a device name.
const SYSTEM_DEFAULT = '';

function Group({ title, children, name }: { title: string; children: React.ReactNode; name: string }) {
  return (
    <section className="flex flex-col gap-3" data-dictation-group={name}>
      <h3 className="text-sm font-semibold">{title}</h3>
      {children}
    </section>
  );
}

export function DictationSettingsSection() {
  const [read, setRead] = useState<Read>({ kind: 'loading' });
  const [service, setService] = useState<string | undefined>(undefined);
  const [saveFailed, setSaveFailed] = useState(false);
  const [testing, setTesting] = useState(false);
  const [askToolkit, setAskToolkit] = useState(() => !toolkitAsked());
  const reads = useRef(0);
  const serviceReads = useRef(0);

  const readAll = useCallback(() => {
    const n = ++reads.current;
    Promise.all([getSettings(), getStatus(), listMicrophones()]).then(
      ([settings, status, microphones]) => {
        if (n !== reads.current) return;
        if (!settings || !status || !Array.isArray(microphones)) setRead({ kind: 'failed' });
        else setRead({ kind: 'loaded', settings, status, microphones });
      },
      () => n === reads.current && setRead({ kind: 'failed' }),
    );
    const s = ++serviceReads.current;
    getService().then(
      (state) => s === serviceReads.current && setService(typeof state === 'string' ? state : 'failed'),
      () => s === serviceReads.current && setService('failed'),
    );
  }, []);

  useEffect(() => {
    readAll();
    window.addEventListener('focus', readAll);
    return () => {
      window.removeEventListener('focus', readAll);
      // Answers after the section went away are dropped.
      // eslint-disable-next-line react-hooks/exhaustive-deps -- counters of reads, not rendered nodes: the cleanup is meant to bump the current one
      reads.current++;
      // eslint-disable-next-line react-hooks/exhaustive-deps -- counters of reads, not rendered nodes: the cleanup is meant to bump the current one
      serviceReads.current++;
    };
  }, [readAll]);

  const closeTest = useCallback(() => setTesting(false), []);

  if (read.kind === 'loading') {
    return (
      <p data-section-body="dictation" data-dictation="loading" className="text-sm text-gray-600">
        {t('dictation.loading')}
      </p>
    );
  }
  if (read.kind === 'failed') {
    return (
      <p data-section-body="dictation" data-dictation="read-failed" className="text-sm text-red-700">
        {t('dictation.readFailed')}
      </p>
    );
  }
  const { settings, status, microphones } = read;
  if (!status.available) {
    return (
      <p data-section-body="dictation" data-dictation="unavailable" className="text-sm text-gray-700">
        {t('dictation.unavailable')}
      </p>
    );
  }

  const key = status.holdKey ?? settings.holdKey ?? DEFAULT_HOLD_KEY;
  const ready = readiness(settings, status, service);
  const off = !settings.enabled;

  // One field changed, the whole record sent; the answer replaces what is shown. A failure changes
  // nothing but the failure text.
  const save = (change: Partial<DictationSettings>) => {
    const n = reads.current;
    setSaveFailed(false);
    setSettings({ ...settings, ...change }).then(
      (answer) => {
        if (n !== reads.current || !answer) return;
        setRead((r) => (r.kind === 'loaded' ? { ...r, settings: answer, status: answer.holdKey ? { ...r.status, holdKey: answer.holdKey } : r.status } : r));
      },
      () => setSaveFailed(true),
    );
  };

  const grant = (permission: 'microphone' | 'accessibility') => {
    requestPermission(permission).then(readAll, readAll);
  };

  // The desktop setting changes only on "Switch on"; either answer is the last time it is asked.
  const answerToolkit = (on: boolean) => {
    try {
      window.localStorage.setItem(TOOLKIT_ASKED_KEY, 'true');
    } catch {
      // Without storage the question may come again; the answer still counts.
    }
    setAskToolkit(false);
    if (on) grant('accessibility');
  };

  const defaultDevice = microphones.find((m) => m.isDefault);
  const saved = settings.microphone;
  const missing = saved !== null && saved !== undefined && saved !== '' && !microphones.some((m) => m.name === saved);

  const general = settings.mode !== 'medical';
  const languages = general ? GENERAL_LANGUAGES : MEDICAL_LANGUAGES;
  const interfaceLanguage = getLocale() as LanguageCode;
  const language = general ? (settings.generalLanguage ?? interfaceLanguage) : settings.medicalLanguage;
  const keys = HOLD_KEYS.includes(key) ? HOLD_KEYS : [key, ...HOLD_KEYS];

  return (
    <div data-section-body="dictation" data-dictation="loaded" className="flex flex-col gap-7">
      <div className="flex flex-col gap-2" data-readiness={ready.state}>
        <div className="flex items-center gap-3">
          <h3 className="text-sm font-semibold">{t('dictation.readiness.title')}</h3>
          <span data-readiness-pill={ready.state} data-tone={ready.tone} className={`rounded-full px-2.5 py-0.5 text-xs font-medium ${PILL[ready.tone]}`}>
            {t(ready.pillKey)}
          </span>
        </div>
        {ready.hintKey && (
          <p className="text-sm text-gray-600" data-readiness-hint="">
            {t(ready.hintKey, { key, app: status.typingBlockedBy ?? t('dictation.readiness.someApp') })}
          </p>
        )}
      </div>

      <Group title={t('dictation.groups.settings')} name="settings">
        <label className="flex items-start justify-between gap-4">
          <span>
            <span className="block text-sm font-medium">{t('dictation.enable')}</span>
            <span className="block text-xs text-gray-600">{t('dictation.enableHint', { key })}</span>
          </span>
          <button
            type="button"
            role="switch"
            aria-checked={settings.enabled}
            aria-label={t('dictation.enable')}
            data-dictation-switch={settings.enabled ? 'on' : 'off'}
            className={`relative h-6 w-11 shrink-0 rounded-full transition-colors ${settings.enabled ? 'bg-green-600' : 'bg-gray-300'}`}
            onClick={() => save({ enabled: !settings.enabled })}
          >
            <span className={`absolute top-0.5 h-5 w-5 rounded-full bg-white shadow transition-all ${settings.enabled ? 'left-[1.375rem]' : 'left-0.5'}`} />
          </button>
        </label>

        <div className="flex flex-col gap-1.5">
          <label className="text-sm font-medium" htmlFor="dictation-microphone">
            {t('dictation.microphone.title')}
          </label>
          <div className="flex items-center gap-2">
            <select
              id="dictation-microphone"
              data-dictation-microphone=""
              disabled={off}
              className="min-w-0 flex-1 rounded-md border px-2 py-1.5 text-sm"
              value={saved ?? SYSTEM_DEFAULT}
              onChange={(e) => save({ microphone: e.target.value === SYSTEM_DEFAULT ? null : e.target.value })}
            >
              <option value={SYSTEM_DEFAULT}>
                {defaultDevice ? t('dictation.microphone.systemDefault', { name: defaultDevice.name }) : t('dictation.microphone.systemDefaultUnnamed')}
              </option>
              {microphones.map((m) => (
                <option key={m.name} value={m.name}>
                  {m.name}
                </option>
              ))}
              {missing && <option value={saved}>{t('dictation.microphone.notConnected', { name: saved })}</option>}
            </select>
            <button
              type="button"
              data-dictation-test=""
              disabled={off}
              className="rounded-md border px-3 py-1.5 text-sm hover:bg-gray-50 disabled:opacity-50"
              onClick={() => setTesting(true)}
            >
              {t('dictation.microphone.test')}
            </button>
            <button
              type="button"
              data-dictation-refresh=""
              disabled={off}
              className="rounded-md border px-3 py-1.5 text-sm hover:bg-gray-50 disabled:opacity-50"
              onClick={readAll}
            >
              {t('dictation.microphone.refresh')}
            </button>
          </div>
          {missing && (
            <p className="text-xs text-amber-800" data-microphone-missing="">
              {t('dictation.microphone.missingHint')}
            </p>
          )}
          {status.microphone === 'not_asked' && (
            <button
              type="button"
              data-grant="microphone"
              className="self-start rounded-md border px-3 py-1 text-sm hover:bg-gray-50"
              onClick={() => grant('microphone')}
            >
              {t('dictation.status.grant')}
            </button>
          )}
          {(status.microphone === 'denied' || status.microphone === 'restricted') && (
            <p className="text-xs text-red-700" data-microphone-denied="">
              {t('dictation.status.micDenied')}
            </p>
          )}
        </div>

        <div className="flex flex-col gap-1.5">
          <span className="text-sm font-medium">{t('dictation.mode.title')}</span>
          <div className="inline-flex self-start rounded-md border p-0.5" role="group" aria-label={t('dictation.mode.title')}>
            {(['general', 'medical'] as const).map((mode) => (
              <button
                key={mode}
                type="button"
                data-dictation-mode={mode}
                aria-pressed={settings.mode === mode}
                disabled={off}
                className={`rounded px-3 py-1 text-sm ${settings.mode === mode ? 'bg-stone-900 text-white' : 'hover:bg-gray-100'} disabled:opacity-50`}
                onClick={() => settings.mode !== mode && save({ mode })}
              >
                {t(`dictation.mode.${mode}`)}
              </button>
            ))}
          </div>
        </div>

        <div className="flex flex-col gap-1.5">
          <label className="text-sm font-medium" htmlFor="dictation-language">
            {t('dictation.language')}
          </label>
          <select
            id="dictation-language"
            data-dictation-language={general ? 'general' : 'medical'}
            disabled={off}
            className="self-start rounded-md border px-2 py-1.5 text-sm"
            value={language}
            onChange={(e) => save(general ? { generalLanguage: e.target.value as LanguageCode } : { medicalLanguage: e.target.value as LanguageCode })}
          >
            {languages.map((code) => (
              <option key={code} value={code}>
                {t(`dictation.languages.${code}`)}
              </option>
            ))}
          </select>
          <p className="text-xs text-gray-600">{t(general ? 'dictation.generalHint' : 'dictation.medicalHint')}</p>
        </div>
        {saveFailed && (
          <p className="text-sm text-red-700" role="alert" data-dictation-save-failed="">
            {t('dictation.saveFailed')}
          </p>
        )}
      </Group>

      <Group title={t('dictation.groups.shortcuts')} name="shortcuts">
        <div className="flex items-center justify-between gap-4">
          <label htmlFor="dictation-hold-key">
            <span className="block text-sm font-medium">{t('dictation.shortcut.activate')}</span>
            <span className="block text-xs text-gray-600">{t('dictation.shortcut.activateHint')}</span>
          </label>
          <select
            id="dictation-hold-key"
            data-dictation-hold-key={key}
            disabled={off}
            className="rounded-md border px-2 py-1.5 font-mono text-sm"
            value={key}
            onChange={(e) => save({ holdKey: e.target.value })}
          >
            {keys.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        </div>
      </Group>

      {!status.accessibility && (
        <Group title={t('dictation.status.title')} name="permissions">
          {/* No button: only an X11 session lets the program type into other applications, and no setting of
              the desktop's changes that. */}
          <div className="flex items-center justify-between gap-4" data-permission="accessibility">
            <span>
              <span className="block text-sm font-medium">{t('dictation.status.accessibility')}</span>
              <span className="block text-xs text-gray-600">{t('dictation.status.fnWaiting')}</span>
            </span>
          </div>
        </Group>
      )}

      {status.accessibility && status.toolkitAccessibility === false && askToolkit && (
        <Group title={t('dictation.toolkit.title')} name="toolkit-accessibility">
          <div className="flex flex-col gap-2" data-toolkit-question="">
            <p className="text-sm">{t('dictation.toolkit.reason')}</p>
            <p className="text-xs text-gray-600">{t('dictation.toolkit.scope')}</p>
            <div className="flex gap-2">
              <button
                type="button"
                data-toolkit-answer="on"
                className="rounded-md border px-3 py-1 text-sm hover:bg-gray-50"
                onClick={() => answerToolkit(true)}
              >
                {t('dictation.toolkit.switchOn')}
              </button>
              <button
                type="button"
                data-toolkit-answer="not-now"
                className="rounded-md border px-3 py-1 text-sm hover:bg-gray-50"
                onClick={() => answerToolkit(false)}
              >
                {t('dictation.toolkit.notNow')}
              </button>
            </div>
          </div>
        </Group>
      )}

      {testing && <MicTestDialog device={saved ?? null} onClose={closeTest} />}
    </div>
  );
}
