// The settings window's decisions as tables: the connector's status label, when the list view tests
// the active database, the practice connection page's test plan, and the navigation search.
import { afterEach, describe, expect, it } from 'vitest';
import { connectionParams, portOf, sslChoiceOf, EMPTY_CONNECTION, type ConnectionValues } from '../connections/connectionForm';
import { connectionErrorText } from '../connections/connectionErrors';
import { setLocale, t } from '../i18n/texts';
import {
  probeStateOf,
  processSignature,
  shouldProbe,
  statusLabel,
  type ConnectorInfo,
  type ProbeConditions,
  type ProbeState,
  type SidecarStatus,
} from './connectorStatus';
import { visibleNavigation } from './navigation';
import { baselineOf, connectionLabel, formOf, shortLabel, testKey, testPlan } from './practice/connectionModel';
import type { SavedConnection } from '../core/practiceConnection';
import { usageFigure } from './UsageSection';
import { skillTitle } from './SkillsSection';

const UP3: SidecarStatus = { state: 'up', tools: 3 };

describe('the status label of a connector', () => {
  const cases: [string, boolean, SidecarStatus | null, ProbeState, string | null, string, Record<string, number>?][] = [
    ['status not read yet', true, null, 'connected', null, 'neutral'],
    ['status not read yet, disabled', false, null, 'idle', null, 'neutral'],
    ['disabled wins over a running process', false, UP3, 'connected', 'connectors.statusDisabled', 'neutral'],
    ['disabled and down', false, { state: 'down', reason: 'x' }, 'failed', 'connectors.statusDisabled', 'neutral'],
    ['up, probe idle', true, UP3, 'idle', 'settings.dbUnknown', 'neutral'],
    ['up, probe testing', true, UP3, 'testing', 'settings.dbTesting', 'neutral'],
    ['up, probe connected: the tool count', true, UP3, 'connected', 'connectors.statusConnectedTools', 'connected', { count: 3 }],
    ['up, probe failed', true, UP3, 'failed', 'settings.dbNotConnected', 'error'],
    ['down', true, { state: 'down', reason: 'exited' }, 'connected', 'settings.dbNotConnected', 'error'],
    ['unhealthy', true, { state: 'unhealthy', reason: 'ping', failed_attempts: 3 }, 'idle', 'settings.dbNotConnected', 'error'],
    ['not configured', true, { state: 'not_configured' }, 'connected', 'settings.dbUnknown', 'neutral'],
  ];
  for (const [name, enabled, status, probe, key, tone, values] of cases) {
    it(name, () => {
      const label = statusLabel({ enabled }, status, probe);
      expect(label.key).toBe(key);
      expect(label.tone).toBe(tone);
      expect(label.values).toEqual(values);
    });
  }
});

describe('the list view test of the active database', () => {
  const practice = (enabled: boolean, configured: boolean): ConnectorInfo => ({
    id: 'vireon',
    display_name: 'Vireon',
    kind: 'desktop',
    description: '',
    enabled,
    configured,
    has_read_credential: true,
  });
  const base: ProbeConditions = { connectorSelected: false, status: UP3, connectors: [practice(true, true)], probeRunning: false, lastProbedSignature: null };
  const cases: [string, Partial<ProbeConditions>, boolean][] = [
    ['first time, everything ready', {}, true],
    ['a connector is open', { connectorSelected: true }, false],
    ['a probe is running', { probeRunning: true }, false],
    ['process down', { status: { state: 'down', reason: 'x' } }, false],
    ['status unknown', { status: null }, false],
    ['practice connector disabled', { connectors: [practice(false, true)] }, false],
    ['practice connector not set up', { connectors: [practice(true, false)] }, false],
    ['no practice connector', { connectors: [] }, false],
    ['same signature as the last probe (an idle answer does not repeat it)', { lastProbedSignature: 'up:3' }, false],
    ['the tool count changed', { lastProbedSignature: 'up:2' }, true],
    ['the process came back up', { lastProbedSignature: 'down' }, true],
  ];
  for (const [name, change, expected] of cases) {
    it(name, () => expect(shouldProbe({ ...base, ...change })).toBe(expected));
  }

  it('signs the process state: "up:" with the tool count, else the state word', () => {
    expect(processSignature(UP3)).toBe('up:3');
    expect(processSignature({ state: 'up', tools: 0 })).toBe('up:0');
    expect(processSignature({ state: 'unhealthy', reason: 'x', failed_attempts: 1 })).toBe('unhealthy');
    expect(processSignature({ state: 'not_configured' })).toBe('not_configured');
  });

  it('reads the probe answer: null idle, ok connected, anything else failed', () => {
    expect([null, { ok: true, connection_id: 'c' }, { ok: false, error_code: 'auth_failed' }, {}, 'yes'].map(probeStateOf)).toEqual([
      'idle',
      'connected',
      'failed',
      'failed',
      'failed',
    ]);
  });
});

const SAVED: SavedConnection = {
  id: 'c-1',
  name: null,
  host: 'praxis.local',
  port: 5432,
  database: 'vireon',
  username: 'corvella',
  ssl_mode: 'require',
  kundennummer: '40123',
  last_used_at: null,
  from_settings: false,
  password_missing: false,
};

describe('the test plan of the connection page', () => {
  const opened = formOf(SAVED);
  const baseline = baselineOf(SAVED);
  const cases: [string, Partial<ConnectionValues>, boolean, string][] = [
    ['saved, nothing typed: the stored password is tested', {}, true, 'saved'],
    ['saved, white space around the same host', { host: '  praxis.local ' }, true, 'saved'],
    ['saved, host changed without a password', { host: 'praxis2.local' }, true, 'needs_password'],
    ['saved, port changed without a password', { port: 5433 }, true, 'needs_password'],
    ['saved, user changed without a password', { username: 'admin' }, true, 'needs_password'],
    ['saved, a password typed', { password: 'geheim' }, true, 'typed'],
    ['saved, host changed with a password', { host: 'praxis2.local', password: 'geheim' }, true, 'typed'],
    ['host blank', { host: '   ' }, true, 'incomplete'],
    ['database blank, even with a password', { database: '', password: 'geheim' }, true, 'incomplete'],
    ['new: host, database and user, no password', { host: 'neu.local', username: 'corvella' }, false, 'needs_password'],
    ['new: with a password', { host: 'neu.local', username: 'corvella', password: 'x' }, false, 'typed'],
    ['new: nothing typed', {}, false, 'incomplete'],
  ];
  for (const [name, change, withBaseline, kind] of cases) {
    it(name, () => {
      const start = withBaseline ? opened : { ...EMPTY_CONNECTION };
      const plan = testPlan({ ...start, ...change }, withBaseline ? baseline : null);
      expect(plan.kind).toBe(kind);
      if (plan.kind === 'saved') expect(plan.id).toBe('c-1');
    });
  }

  it('opens a saved connection without its password and with the encryption it was tested with', () => {
    expect(formOf(SAVED)).toEqual({ host: 'praxis.local', port: 5432, database: 'vireon', username: 'corvella', password: '', sslMode: 'require' });
    expect(formOf({ ...SAVED, ssl_mode: 'prefer' }).sslMode).toBe('prefer');
    expect(sslChoiceOf('disable')).toBe('require');
    expect(sslChoiceOf(undefined)).toBe('require');
    expect(formOf(null)).toEqual({ host: '', port: 5432, database: 'vireon', username: '', password: '', sslMode: 'require' });
  });

  it('keys a test by plan and inputs: the same inputs are one test, any change another', () => {
    const plan = testPlan(opened, baseline);
    expect(testKey(plan, opened)).toBe(testKey(testPlan({ ...opened }, baseline), { ...opened }));
    const changes: Partial<ConnectionValues>[] = [{ password: 'a' }, { sslMode: 'prefer' }, { port: 5433 }, { database: 'x' }];
    const keys = changes.map((c) => testKey(testPlan({ ...opened, ...c }, baseline), { ...opened, ...c }));
    expect(new Set([testKey(plan, opened), ...keys]).size).toBe(changes.length + 1);
  });

  it('reads a port field as typed: a port, empty while empty, else no port (0)', () => {
    const typed = ['5433', '', '  ', 'abc', '54.3', ' 6000 ', '56100', '0', '65536', '-1', '1e3'];
    expect(typed.map(portOf)).toEqual([5433, null, null, 0, 0, 6000, 56100, 0, 0, 0, 0]);
  });

  it('tests nothing while the port field is empty or wrong, and sends an empty one as the default', () => {
    expect(testPlan({ ...EMPTY_CONNECTION, host: 'h', username: 'u', password: 'p', port: null }, null).kind).toBe('incomplete');
    expect(testPlan({ ...EMPTY_CONNECTION, host: 'h', username: 'u', password: 'p', port: 0 }, null).kind).toBe('incomplete');
    expect(testPlan({ ...EMPTY_CONNECTION, host: 'h', username: 'u', password: 'p', port: 56100 }, null).kind).toBe('typed');
    expect(connectionParams({ ...EMPTY_CONNECTION, port: null }).port).toBe(5432);
  });

  it('labels a connection by name, else customer number, else host and port', () => {
    expect(connectionLabel({ ...SAVED, name: '  Praxis Nord ' })).toBe('Praxis Nord');
    expect(connectionLabel({ ...SAVED, name: '  ' })).toBe('40123');
    expect(connectionLabel({ ...SAVED, kundennummer: null })).toBe('praxis.local:5432');
    expect(shortLabel({ ...SAVED, name: 'Praxis Nord' })).toBe('40123');
    expect(shortLabel({ ...SAVED, kundennummer: null })).toBe('praxis.local:5432');
  });
});

describe('the navigation search', () => {
  afterEach(() => setLocale('de'));
  const ids = (search: string, dictation: boolean) =>
    visibleNavigation(search, dictation, (key) => t(key)).map((g) => [g.labelKey, g.entries.map((e) => e.id)]);
  const cases: [string, 'de' | 'en', string, boolean, [string, string[]][]][] = [
    [
      'empty search, no dictation',
      'en',
      '',
      false,
      [
        ['settings.groupSettings', ['general', 'account', 'usage']],
        ['settings.groupCustomize', ['skills', 'connectors']],
      ],
    ],
    [
      'empty search, dictation available',
      'en',
      '  ',
      true,
      [
        ['settings.groupSettings', ['general', 'account', 'usage']],
        ['settings.groupCustomize', ['skills', 'dictation', 'connectors']],
      ],
    ],
    ['case and white space do not matter', 'en', '  ACC ', false, [['settings.groupSettings', ['account']]]],
    ['one group left empty is hidden', 'en', 'conn', false, [['settings.groupCustomize', ['connectors']]]],
    ['dictation matches only when available', 'en', 'dict', false, []],
    ['dictation found when available', 'en', 'dict', true, [['settings.groupCustomize', ['dictation']]]],
    ['no match hides both groups', 'en', 'xyz', true, []],
    ['German labels: "konto" finds the account', 'de', 'konto', false, [['settings.groupSettings', ['account']]]],
    ['German labels: the English word finds nothing', 'de', 'account', false, []],
    ['German labels: "konnektoren"', 'de', 'konnektoren', false, [['settings.groupCustomize', ['connectors']]]],
  ];
  for (const [name, locale, search, dictation, expected] of cases) {
    it(name, () => {
      setLocale(locale);
      expect(ids(search, dictation)).toEqual(expected);
    });
  }
});

describe('small readings of the sections', () => {
  it('counts chats up to "1000+" and says "—" for a failed read', () => {
    expect([0, 999, 1000, 1001, null].map(usageFigure)).toEqual(['0', '999', '1000+', '1000+', '—']);
  });
  it('writes a skill name with spaces and a capital', () => {
    expect(['form_import', 'x', 'already Good', ''].map(skillTitle)).toEqual(['Form import', 'X', 'Already Good', '']);
  });
  it('shows an unknown failure code with the text of "other"', () => {
    expect(connectionErrorText('no_such_code')).toBe(connectionErrorText('other'));
    expect(connectionErrorText(null)).toBe(connectionErrorText('other'));
    expect(connectionErrorText('auth_failed')).not.toBe(connectionErrorText('other'));
  });
});
