import { describe, expect, it, vi } from 'vitest';
import { badgeOf } from './EnvironmentBadge';
import { canGoBack, canGoForward, emptyHistory, historyShortcut, recordLocation, type NavigationKind } from './history';
import { initialsOf, modeOfPath, navItems } from './navItems';
import { createSignOutFlow, type SignOutState } from './signOut';
import { updatePercent } from '../../state/updateProgress';
import { sectionOfPath } from '../../state/sections';

describe('update progress', () => {
  it.each([
    [{ downloaded: 5_242_880 }, 50],
    [{ downloaded: 20 * 1_048_576 }, 99],
    [{ downloaded: 50, total: 200 }, 25],
    [{ downloaded: 300, total: 200 }, 100],
    [{ downloaded: 5_242_880, total: 0 }, 50],
  ])('%j shows %i %%', (progress, percent) => expect(updatePercent(progress)).toBe(percent));
});

describe('back and forward', () => {
  it('follows pushes, replaces and moves', () => {
    const steps: [string, NavigationKind, string[], number][] = [
      ['b', 'PUSH', ['a', 'b'], 1],
      ['c', 'PUSH', ['a', 'b', 'c'], 2],
      ['a', 'POP', ['a', 'b', 'c'], 0],
      ['d', 'PUSH', ['a', 'd'], 1],
      ['e', 'REPLACE', ['a', 'e'], 1],
      ['e', 'PUSH', ['a', 'e'], 1],
      ['z', 'POP', ['z'], 0],
    ];
    let h = emptyHistory('a');
    for (const [key, kind, keys, index] of steps) {
      h = recordLocation(h, key, kind);
      expect([h.keys, h.index], `${kind} ${key}`).toEqual([keys, index]);
    }
    expect([canGoBack(h), canGoForward(h)]).toEqual([false, false]);
  });

  it.each([
    [{ key: '[', ctrlKey: true }, false, 'back'],
    [{ key: ']', ctrlKey: true }, false, 'forward'],
    [{ key: '[', metaKey: true }, true, 'back'],
    [{ key: '[', ctrlKey: true, shiftKey: true }, false, null],
    [{ key: '[', ctrlKey: true, altKey: true }, false, null],
    [{ key: '[', metaKey: true, ctrlKey: true }, true, null],
    [{ key: '[', metaKey: true }, false, null],
    [{ key: '[', ctrlKey: true, defaultPrevented: true }, false, null],
  ])('%j (mac %s) → %s', (e, mac, expected) => {
    const event = { metaKey: false, ctrlKey: false, shiftKey: false, altKey: false, defaultPrevented: false, ...e };
    expect(historyShortcut(event, mac)).toBe(expected);
  });
});

describe('navigation items', () => {
  const ids = (mode: 'chat' | 'notes', dictation: boolean, knowledgeHub: boolean) => navItems(mode, { dictation, knowledgeHub }).map((i) => i.id);
  it.each([
    ['chat', false, false, ['new-chat', 'search', 'chats', 'knowledge', 'projects', 'organizations', 'agents']],
    ['chat', true, false, ['new-chat', 'search', 'chats', 'knowledge', 'dictation', 'projects', 'organizations', 'agents']],
    ['notes', false, false, ['new-note', 'search-notes', 'all-notes', 'knowledge', 'projects', 'organizations', 'agents']],
    ['chat', false, true, ['new', 'search', 'knowledge', 'projects', 'organizations', 'agents']],
    ['notes', true, true, ['new', 'search-notes', 'knowledge', 'dictation', 'projects', 'organizations', 'agents']],
  ] as const)('%s mode, dictation %s, hub %s', (mode, dictation, hub, expected) => {
    expect(ids(mode, dictation, hub)).toEqual(expected);
  });

  it.each([
    ['/notes', 'chat', 'notes'],
    ['/notes/n1', 'chat', 'notes'],
    ['/', 'notes', 'chat'],
    ['/chat/s1', 'notes', 'chat'],
    ['/knowledge', 'notes', 'notes'],
  ] as const)('path %s in mode %s → %s', (path, current, expected) => expect(modeOfPath(path, current)).toBe(expected));

  it.each([
    ['anna@x.de', 'AN'],
    [null, 'U'],
    ['', 'U'],
  ])('initials of %s: %s', (email, initials) => expect(initialsOf(email)).toBe(initials));
});

describe('sections, scope and the environment badge', () => {
  it.each([
    ['/', 'chats', null],
    ['/chats', null, 'chats'],
    ['/chat/abc', null, 'current-chat'],
    ['/notes', null, 'notes'],
    ['/notes/n1', 'notes', null],
    ['/dictation/dictionary', null, 'dictionary'],
    ['/projects/x', null, 'projects'],
    ['/documents/d1', 'knowledge', 'knowledge'],
  ] as const)('%s after %s → %s', (path, previous, expected) => expect(sectionOfPath(path, previous)).toBe(expected));

  it.each([
    [
      { name: 'test', release: false },
      { key: 'environment.test', warning: false },
    ],
    [
      { name: 'production', release: false },
      { key: 'environment.production', warning: true },
    ],
    [
      { name: 'local', release: false },
      { key: 'environment.production', warning: true },
    ],
    [
      { name: 'staging', release: false },
      { key: 'environment.unknown', warning: true },
    ],
    [{ name: 'production', release: true }, null],
    ['failed' as const, { key: 'environment.unknown', warning: true }],
  ])('%j → %j', (info, badge) => expect(badgeOf(info)).toEqual(badge));
});

describe('the sign-out check', () => {
  const run = (counts: { drafts: number | Error; images: number | Error }, stayEarly = false) => {
    const states: SignOutState[] = [];
    const logout = vi.fn(async () => {});
    let finishFlush!: () => void;
    const flow = createSignOutFlow(
      {
        flushAll: () => new Promise<void>((r) => (finishFlush = r)),
        sendDrafts: async () => {},
        countDrafts: async () => {
          if (counts.drafts instanceof Error) throw counts.drafts;
          return counts.drafts;
        },
        countImages: async () => {
          if (counts.images instanceof Error) throw counts.images;
          return counts.images;
        },
        logout,
      },
      (s) => states.push(s),
    );
    flow.start();
    flow.start(); // a second click during the check does nothing
    if (stayEarly) flow.stay();
    finishFlush();
    return { states, logout, flow };
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it.each([
    ['nothing left signs out at once', { drafts: 0, images: 0 }, [{ kind: 'saving' }, { kind: 'idle' }], 1],
    ['two drafts left', { drafts: 2, images: 0 }, [{ kind: 'saving' }, { kind: 'unsent', what: 'notes', count: 2 }], 0],
    ['an image wins over drafts', { drafts: 2, images: 1 }, [{ kind: 'saving' }, { kind: 'unsent', what: 'images', count: 1 }], 0],
    ['drafts that cannot be counted', { drafts: new Error('io'), images: 0 }, [{ kind: 'saving' }, { kind: 'unsent', what: 'notes', count: null }], 0],
    ['images that cannot be counted', { drafts: 0, images: new Error('db') }, [{ kind: 'saving' }, { kind: 'unsent', what: 'images', count: null }], 0],
  ])('%s', async (_, counts, expected, logouts) => {
    const { states, logout } = run(counts);
    await settle();
    expect(states).toEqual(expected);
    expect(logout).toHaveBeenCalledTimes(logouts);
  });

  it('staying during the check drops its later result', async () => {
    const { states, logout } = run({ drafts: 2, images: 0 }, true);
    await settle();
    expect(states).toEqual([{ kind: 'saving' }, { kind: 'idle' }]);
    expect(logout).not.toHaveBeenCalled();
  });
});
