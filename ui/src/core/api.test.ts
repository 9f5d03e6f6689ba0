import { afterEach, describe, expect, it, vi } from 'vitest';
import { fetchDefaultOrganizationId, generateSessionTitle, knowledgeListDocuments, listenRealtimeSessions, listSessions } from './api';
import { errorCode, errorText, readErrorBody, type EventMessage, type NativeBridge } from './bridge';

function scripted(answer: (name: string, args: unknown) => Promise<unknown>) {
  const calls: { name: string; args: unknown }[] = [];
  const listened: string[] = [];
  const handlers = new Map<string, (m: EventMessage) => void>();
  const bridge: NativeBridge = {
    invoke: (name, args) => {
      calls.push({ name, args });
      return answer(name, args);
    },
    listen: async (event, handler) => {
      listened.push(event);
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
  };
  window.__CORVELLA__ = bridge;
  return { calls, listened, handlers };
}

afterEach(() => {
  delete window.__CORVELLA__;
});

describe('the error contract', () => {
  it.each([
    ['{"code":"UNAUTHORIZED","message":"Not signed in","details":null}', { code: 'UNAUTHORIZED', message: 'Not signed in', details: null }],
    ['{"code":"INTERNAL_ERROR","message":"boom"}', { code: 'INTERNAL_ERROR', message: 'boom', details: null }],
    ['Command nope not found', null],
    ['"just a string"', null],
    ['{"message":"no code"}', null],
    [new Error('x'), null],
    [undefined, null],
  ])('reads %j as %j', (reason, body) => {
    expect(readErrorBody(reason)).toEqual(body);
  });

  it('gives the code of a body and the raw text of a refusal', () => {
    expect(errorCode('{"code":"NOT_FOUND","message":"m","details":null}')).toBe('NOT_FOUND');
    expect(errorCode('Command nope not found')).toBe('Command nope not found');
    expect(errorText(new Error('failed'))).toBe('failed');
    expect(errorText('plain')).toBe('plain');
  });
});

describe('wrappers', () => {
  it('leave out what listSessions is not given and send null for every knowledge list input', async () => {
    const b = scripted(async () => ({ documents: [], hasMore: false }));
    await listSessions();
    await listSessions('org-1', 20);
    await knowledgeListDocuments();
    expect(b.calls).toEqual([
      { name: 'list_sessions', args: {} },
      { name: 'list_sessions', args: { organizationId: 'org-1', limit: 20 } },
      {
        name: 'knowledge_list_documents',
        args: { organizationId: null, scope: null, limit: null, sessionId: null },
      },
    ]);
  });

  it('turn failures into null where they never reject, and pass them on elsewhere', async () => {
    scripted(async () => Promise.reject('{"code":"INTERNAL_ERROR","message":"down","details":null}'));
    await expect(generateSessionTitle('s', 'hi')).resolves.toBeNull();
    await expect(fetchDefaultOrganizationId()).resolves.toBeNull();
    await expect(listSessions()).rejects.toBe('{"code":"INTERNAL_ERROR","message":"down","details":null}');
  });
});

describe('grouped subscriptions', () => {
  it('subscribe only the handlers given and end them all with one call', async () => {
    const b = scripted(async () => null);
    const inserted = vi.fn();
    const stop = listenRealtimeSessions({ onSessionInserted: inserted, onStatusChange: vi.fn() });
    await Promise.resolve();
    expect(b.listened).toEqual(['session-inserted', 'realtime-status']);
    b.handlers.get('session-inserted')!({ event: 'session-inserted', id: 1, payload: { id: 'a' } });
    expect(inserted).toHaveBeenCalledWith({ id: 'a' });
    stop();
    expect(b.handlers.size).toBe(0);
  });
});
