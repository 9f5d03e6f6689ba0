import { useMemo, useState } from 'react';
import { errorText, invoke } from '../../core';
import { logger } from '../../core';
import { ConnectionFields } from '../../connections';
import { connectionErrorText } from '../../connections';
import { connectionParams, portIsWrong, type ConnectionValues } from '../../connections';
import { getLocale, t } from '../../i18n';
import type { ProbeState, SidecarStatus } from '../connectorStatus';
import { failureMessage } from '../errors';
import { baselineOf, connectionLabel, formatLastUsed, formOf, NAME_MAX, shortLabel, testPlan } from './connectionModel';
import type { SavedConnection } from '../../core';
import { ConnectButton } from './ConnectButton';
import { Toasts, type ToastItem } from './Toasts';
import { useConnectionTests, type FormTest } from './useConnectionTests';

type Dot = 'grey' | 'green' | 'red' | 'amber';

const DOT_CLASS: Record<Dot, string> = { grey: 'bg-gray-300', green: 'bg-green-500', red: 'bg-red-500', amber: 'bg-amber-400' };

function StatusDot({ dot, label, id }: { dot: Dot; label: string; id: string }) {
  return (
    <span className="flex items-center gap-1.5" data-service={id} data-dot={dot}>
      <span aria-hidden="true" className={`inline-block h-2.5 w-2.5 rounded-full ${DOT_CLASS[dot]}`} />
      {label}
    </span>
  );
}

function dotOfProbe(p: ProbeState): Dot {
  return p === 'connected' ? 'green' : p === 'failed' ? 'red' : p === 'testing' ? 'amber' : 'grey';
}

// The page's own test speaks for the database whether or not the connector runs (the test reaches the
// database itself); without one, the active connection's probe does, while the connector is up.
function databaseDot(status: SidecarStatus | null, test: FormTest, isActive: boolean, activeProbe: ProbeState): Dot {
  if (test.kind === 'ok') return 'green';
  if (test.kind === 'failed') return 'red';
  if (test.kind === 'testing') return 'amber';
  if (status?.state !== 'up') return 'grey';
  return isActive ? dotOfProbe(activeProbe) : 'grey';
}

function testToast(test: FormTest): { text: string; tone: ToastItem['tone'] } | null {
  switch (test.kind) {
    case 'testing':
      return { text: t('vireon.connections.testing'), tone: 'neutral' };
    case 'needs_password':
      return { text: t('vireon.connections.needsPassword'), tone: 'neutral' };
    case 'ok':
      return { text: t('vireon.connections.testOk'), tone: 'ok' };
    case 'failed':
      return { text: test.text, tone: 'bad' };
    default:
      return null;
  }
}

export interface ConnectionPageProps {
  connection: SavedConnection | null;
  isActive: boolean;
  activeProbe: ProbeState;
  status: SidecarStatus | null;
  connecting: string | null;
  notice: ToastItem | null;
  onConnect: (c: SavedConnection) => void;
  onDisconnect: () => void;
  onForget: (c: SavedConnection) => void;
  onSaved: () => void;
  onNotice: (text: string) => void;
}

// One saved connection (or a new one): its state, its fields with the automatic test, saving and, for a
// connection the person keeps here, connecting, disconnecting and removing it.
export function ConnectionPage(p: ConnectionPageProps) {
  const c = p.connection;
  const [form, setForm] = useState<ConnectionValues>(() => formOf(c));
  const [name, setName] = useState(() => c?.name ?? '');
  const [saving, setSaving] = useState(false);
  const [menu, setMenu] = useState(false);
  // The test result whose toast has had its six seconds: the status dot keeps showing it.
  const [expired, setExpired] = useState<FormTest | null>(null);
  const baseline = useMemo(() => (c ? baselineOf(c) : null), [c]);
  const { test, server, testNow, dismissTest } = useConnectionTests(form, baseline);
  const plan = testPlan(form, baseline);
  const connected = p.isActive && p.activeProbe === 'connected';
  const own = c !== null && !c.from_settings;

  const save = async () => {
    // A wrong port is the field's error, shown beside it; nothing is saved.
    if (portIsWrong(form.port)) return;
    setSaving(true);
    try {
      const trimmed = name.trim();
      await invoke('vireon_save_connection_fields', { targetId: c?.id ?? null, name: trimmed === '' ? null : trimmed, params: connectionParams(form) });
      p.onSaved();
    } catch (reason) {
      const text = `${failureMessage(reason)} ${errorText(reason)}`;
      if (text.includes('incomplete')) p.onNotice(connectionErrorText('incomplete'));
      else {
        logger.error('[VIREON] could not save the server', { error: failureMessage(reason) });
        p.onNotice(t('vireon.connections.saveFailed'));
      }
      setSaving(false);
    }
  };

  const shownTest = testToast(test);
  const toasts: ToastItem[] = [];
  if (p.notice) toasts.push(p.notice);
  if (shownTest && test !== expired) toasts.push({ id: 'test', ...shownTest, onDismiss: dismissTest, onExpire: () => setExpired(test) });

  return (
    <div data-connection-page={c?.id ?? 'new'} className="relative flex flex-col gap-4">
      <header className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <h3 className="truncate text-lg font-semibold" data-page-title="">
            {c ? connectionLabel(c) : t('vireon.connections.addServerTitle')}
          </h3>
          {c && (
            <p className="text-sm text-gray-500" data-page-meta="">
              {c.host}:{c.port} ·{' '}
              {c.last_used_at ? t('vireon.connections.lastUsed', { date: formatLastUsed(c.last_used_at, getLocale()) }) : t('vireon.connections.neverUsed')}
              {c.kundennummer === null && <span className="block">{t('vireon.connections.notChecked')}</span>}
            </p>
          )}
        </div>
        {own && c && (
          <div className="relative flex items-center gap-2">
            <ConnectButton connection={c} connected={connected} connecting={p.connecting} onConnect={p.onConnect} />
            {connected && (
              <button
                type="button"
                data-disconnect=""
                className="rounded-md border px-3 py-1 text-sm"
                disabled={p.connecting !== null}
                onClick={p.onDisconnect}
              >
                {t('vireon.connections.disconnect')}
              </button>
            )}
            <button
              type="button"
              data-more=""
              aria-label={t('vireon.connections.more')}
              aria-expanded={menu}
              className="rounded-md px-2 py-1 hover:bg-gray-100"
              onClick={() => setMenu((m) => !m)}
            >
              ⋮
            </button>
            {menu && (
              <div role="menu" className="absolute right-0 top-full z-10 mt-1 w-40 rounded-md border bg-white py-1 shadow-lg">
                <button
                  type="button"
                  role="menuitem"
                  data-forget-one=""
                  aria-label={t('vireon.connections.forget', { name: shortLabel(c) })}
                  className="block w-full px-3 py-1.5 text-left text-sm text-red-700 hover:bg-gray-100"
                  onClick={() => {
                    setMenu(false);
                    p.onForget(c);
                  }}
                >
                  {t('vireon.connections.forgetShort')}
                </button>
              </div>
            )}
          </div>
        )}
      </header>

      <div className="flex flex-wrap gap-x-6 gap-y-1 text-sm" data-status-line="">
        <StatusDot id="database" dot={databaseDot(p.status, test, p.isActive, p.activeProbe)} label={t('vireon.connections.serviceDatabase')} />
        <StatusDot
          id="server"
          dot={server.state === 'ok' ? 'green' : server.state === 'failed' ? 'red' : server.state === 'testing' ? 'amber' : 'grey'}
          label={t('vireon.connections.serviceServer')}
        />
        {p.status?.state !== 'up' && (
          <span className="text-gray-500" data-connector-down="">
            {t('vireon.connections.connectorDown')}
          </span>
        )}
        {server.updating && (
          <span className="text-amber-700" data-server-updating="">
            {t('vireon.connections.serverUpdating')}
          </span>
        )}
      </div>

      {c?.password_missing && (
        <p className="rounded-md bg-amber-50 px-3 py-2 text-sm text-amber-800" data-password-missing="">
          {t('vireon.connections.passwordMissing')}
        </p>
      )}
      {c?.from_settings && (
        <p className="rounded-md bg-gray-50 px-3 py-2 text-sm text-gray-700" data-from-settings="">
          {t('vireon.connections.fromSettings')}
        </p>
      )}

      <label className="text-sm">
        {t('vireon.connections.name')}
        <input
          className="mt-1 w-full rounded-md border px-2 py-1.5 text-sm"
          name="name"
          maxLength={NAME_MAX}
          value={name}
          placeholder={t('vireon.connections.namePlaceholder')}
          onChange={(e) => setName(e.target.value.slice(0, NAME_MAX))}
        />
      </label>
      <ConnectionFields values={form} onChange={setForm} passwordSaved={c !== null && !c.password_missing} />
      {test.kind === 'failed' && test.code === 'tls_required' && form.sslMode === 'require' && (
        <p className="rounded-md bg-amber-50 px-3 py-2 text-sm text-amber-800" data-tls-hint="">
          {t('vireon.connections.tlsHint')}
        </p>
      )}

      <div className="flex justify-end gap-2">
        <button
          type="button"
          data-test-now=""
          className="rounded-md border px-3 py-1.5 text-sm"
          disabled={test.kind === 'testing' || plan.kind === 'incomplete'}
          onClick={testNow}
        >
          {t('vireon.connections.testNow')}
        </button>
        <button type="button" data-save="" className="rounded-md bg-stone-900 px-3 py-1.5 text-sm text-white" disabled={saving} onClick={() => void save()}>
          {saving ? t('vireon.connections.saving') : t('vireon.connections.saveOnly')}
        </button>
      </div>
      <Toasts items={toasts} />
    </div>
  );
}
