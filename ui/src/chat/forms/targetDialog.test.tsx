// The target dialog's hold on a test result in a page: a change of the port or a newly typed password
// forgets it, and "Use this practice" then tests again before it activates anything.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { mountReactHost } from '../../testing/reactHost';
import { ImportTargetDialog } from './ImportTargetDialog';
import type { ActiveConnection } from '../../core/practiceConnection';

const host = mountReactHost();
let calls: { name: string; args: unknown }[];
let confirmed: ActiveConnection[];
let listed: unknown[];

beforeEach(() => {
  calls = [];
  confirmed = [];
  listed = [];
  window.__CORVELLA__ = {
    invoke: (name, args) => {
      calls.push({ name, args });
      if (name === 'vireon_list_connections') return Promise.resolve(listed);
      if (name === 'vireon_probe_connection') return Promise.resolve({ ok: true, connection_id: `probe-${calls.length}`, kundennummer: '4711' });
      if (name === 'vireon_activate_connection') return Promise.resolve({ ok: true, active: { connection_id: 'c-1', kundennummer: '4711' } });
      return Promise.reject(`Command ${name} not found`);
    },
    listen: () => Promise.resolve(() => {}),
  };
});

afterEach(() => {
  delete window.__CORVELLA__;
});

const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

function type(name: string, value: string) {
  const input = host.element.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const click = (selector: string) => act(() => host.element.querySelector<HTMLButtonElement>(selector)!.click());
const probes = () => calls.filter((c) => c.name === 'vireon_probe_connection');

async function openTested() {
  act(() => host.root.render(<ImportTargetDialog onConfirm={(c) => confirmed.push(c)} onCancel={() => {}} />));
  await settle();
  type('host', 'praxis.local');
  type('database', 'vireon');
  type('username', 'corvella');
  type('password', 'geheim');
  click('[data-test-connection]');
  await settle();
  expect(host.element.querySelector('[data-identity="identified"]')).not.toBeNull();
  expect(host.element.querySelector<HTMLInputElement>('input[name="password"]')!.value).toBe('');
}

describe('a test result in the target dialog', () => {
  const changes: [string, () => void][] = [
    ['the port changes', () => type('port', '5433')],
    ['a new password is typed', () => type('password', 'anders')],
  ];
  for (const [name, change] of changes)
    it(`is forgotten when ${name}, and "Use this practice" tests again first`, async () => {
      await openTested();
      change();
      expect(host.element.querySelector('[data-identity]')).toBeNull();
      click('[data-use-practice]');
      await settle();
      expect(probes()).toHaveLength(2);
      expect(calls.filter((c) => c.name === 'vireon_activate_connection').map((c) => c.args)).toEqual([
        { connectionId: `probe-${calls.indexOf(probes()[1]) + 1}`, save: 'new' },
      ]);
      expect(confirmed).toHaveLength(1);
    });

  it('is kept while the input stays, so "Use this practice" activates at once', async () => {
    await openTested();
    click('[data-use-practice]');
    await settle();
    expect(probes()).toHaveLength(1);
    expect(probes()[0].args).toEqual({
      params: { host: 'praxis.local', port: 5432, database: 'vireon', username: 'corvella', password: 'geheim', ssl_mode: 'prefer' },
    });
    expect(confirmed).toHaveLength(1);
  });
});

describe('the saved practices', () => {
  const saved = (id: string, name: string | null, database: string) => ({
    id,
    name,
    host: 'praxis.local',
    port: 5432,
    database,
    username: 'corvella',
    kundennummer: null,
    password_missing: false,
    from_settings: false,
  });

  it('are each named by their saved name, host and database', async () => {
    listed = [saved('a', 'Praxis Nord', 'vireon'), saved('b', '  ', 'vireon_test'), saved('c', null, 'vireon')];
    act(() => host.root.render(<ImportTargetDialog onConfirm={() => {}} onCancel={() => {}} />));
    await settle();
    const names = [...host.element.querySelectorAll('[data-saved-connection] [data-practice-name]')].map((n) => n.textContent);
    expect(names).toEqual(['Praxis Nord (praxis.local · vireon)', 'praxis.local · vireon_test', 'praxis.local · vireon']);
  });
});
