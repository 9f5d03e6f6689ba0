// The connection page's automatic test under a fake clock: which command the plan calls, 900 ms after
// the last change, and no call at all when a password is needed.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { t } from '../i18n/texts';
import { mountReactHost } from '../testing/reactHost';
import type { SavedConnection } from '../core/practiceConnection';
import { ConnectionPage } from './practice/ConnectionPage';

const SAVED: SavedConnection = {
  id: 'c-1',
  name: 'Praxis Nord',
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

const host = mountReactHost();
let calls: { name: string; args: unknown }[];

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  window.__CORVELLA__ = {
    invoke: (name, args) => {
      calls.push({ name, args });
      if (name === 'vireon_probe_server') return Promise.resolve({ ok: true });
      return Promise.resolve({ ok: true, connection_id: 'probe-1', kundennummer: '40123' });
    },
    listen: () => Promise.resolve(() => {}),
  };
});

afterEach(() => {
  vi.useRealTimers();
  delete window.__CORVELLA__;
});

function open(connection: SavedConnection | null) {
  act(() =>
    host.root.render(
      <ConnectionPage
        connection={connection}
        isActive={false}
        activeProbe="idle"
        status={{ state: 'up', tools: 2 }}
        connecting={null}
        notice={null}
        onConnect={() => {}}
        onDisconnect={() => {}}
        onForget={() => {}}
        onSaved={() => {}}
        onNotice={() => {}}
      />,
    ),
  );
}

// Types into a field as a person does (React listens for the input event of the native setter).
function type(name: string, value: string) {
  const input = host.element.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const tests = () => calls.filter((c) => c.name === 'vireon_probe_saved_connection' || c.name === 'vireon_probe_connection');
const toast = () => host.element.querySelector('[data-toast="test"] [data-toast-text]')?.textContent ?? null;

describe('the automatic test of the connection page', () => {
  it('a saved connection opened without a password tests the stored one, once, 900 ms after opening', async () => {
    open(SAVED);
    await advance(899);
    expect(tests()).toEqual([]);
    await advance(1);
    expect(tests()).toEqual([{ name: 'vireon_probe_saved_connection', args: { id: 'c-1' } }]);
    await advance(5000);
    expect(tests()).toHaveLength(1);
    expect(toast()).toBe(t('vireon.connections.testOk'));
  });

  it('a changed host without a password asks for it and calls nothing', async () => {
    open(SAVED);
    type('host', 'praxis2.local');
    await advance(3000);
    expect(tests()).toEqual([]);
    expect(toast()).toBe(t('vireon.connections.needsPassword'));
    // The server probe still asks the new host.
    expect(calls.filter((c) => c.name === 'vireon_probe_server').map((c) => c.args)).toEqual([{ host: 'praxis2.local' }]);
  });

  it('a typed password tests the typed values, 900 ms after the last keystroke', async () => {
    open(SAVED);
    type('password', 'g');
    await advance(500);
    type('password', 'ge');
    await advance(899);
    expect(tests()).toEqual([]);
    await advance(1);
    expect(tests()).toEqual([
      {
        name: 'vireon_probe_connection',
        args: { params: { host: 'praxis.local', port: 5432, database: 'vireon', username: 'corvella', password: 'ge', ssl_mode: 'require' } },
      },
    ]);
  });

  it('inputs changed and changed back while their test runs wait for its answer, with no second call', async () => {
    let answer: (value: unknown) => void = () => {};
    window.__CORVELLA__!.invoke = (name, args) => {
      calls.push({ name, args });
      if (name === 'vireon_probe_server') return Promise.resolve({ ok: true });
      return new Promise((resolve) => (answer = resolve));
    };
    open(SAVED);
    type('password', 'ge');
    await advance(900);
    expect(tests()).toHaveLength(1);
    type('password', 'gex');
    await advance(300);
    type('password', 'ge');
    await advance(900);
    expect(tests()).toHaveLength(1);
    await act(async () => answer({ ok: true }));
    expect(toast()).toBe(t('vireon.connections.testOk'));
    await advance(5000);
    expect(tests()).toHaveLength(1);
  });

  it('a new connection with host, database and user but no password asks for it and calls nothing', async () => {
    open(null);
    type('host', 'neu.local');
    type('username', 'corvella');
    await advance(3000);
    expect(tests()).toEqual([]);
    expect(toast()).toBe(t('vireon.connections.needsPassword'));
  });
});
