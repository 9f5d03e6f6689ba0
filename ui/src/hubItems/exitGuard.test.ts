import { afterEach, describe, expect, it, vi } from 'vitest';
import { flush, scriptedBridge } from '../testing/testBridge';
import { logger } from '../core/logger';
import { EditorRegistry, type OpenEditor } from './editors';
import { createExitGuard } from './exitGuard';

afterEach(() => {
  delete window.__CORVELLA__;
});

describe('the exit guard', () => {
  it('two requests flush once and confirm once, after every flush, even a failing one', async () => {
    const bridge = scriptedBridge({ confirm_app_exit: null });
    const guard = createExitGuard();
    const order: string[] = [];
    guard.register(async () => {
      await flush();
      order.push('slow note');
    });
    guard.register(async () => {
      order.push('failing note');
      throw new Error('disk full');
    });
    const removed = guard.register(async () => order.push('closed editor'));
    removed();
    guard.start();
    await flush();
    bridge.emit('app-exit-requested', null);
    bridge.emit('app-exit-requested', null);
    await flush();
    await flush();
    expect(order.sort()).toEqual(['failing note', 'slow note']);
    expect(bridge.names().filter((n) => n === 'confirm_app_exit')).toHaveLength(1);
  });

  it('with nothing registered the exit is confirmed at once; a refused confirmation is only logged', async () => {
    for (const answer of [null, () => Promise.reject('window gone')]) {
      const bridge = scriptedBridge({ confirm_app_exit: answer });
      const guard = createExitGuard();
      guard.start();
      await flush();
      bridge.emit('app-exit-requested', null);
      await flush();
      expect(bridge.names()).toEqual(['confirm_app_exit']);
    }
  });
});

describe('a quit that cannot save everything', () => {
  it.each<[string, OpenEditor[], boolean]>([
    ['every open item saved by its flush', [{ flush: async () => {}, isClean: () => true }], true],
    ['a note still over the limit after its flush', [{ flush: async () => {}, isClean: () => false }], false],
    [
      'a document whose copy could not be saved, beside a saved note',
      [
        { flush: () => Promise.reject(new Error('offline')), isClean: () => false },
        { flush: async () => {}, isClean: () => true },
      ],
      false,
    ],
  ])('%s', async (_, editors, confirms) => {
    const bridge = scriptedBridge({ confirm_app_exit: null });
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => {});
    const registry = new EditorRegistry();
    const told: number[] = [];
    const guard = createExitGuard({ unsaved: () => registry.unsaved().length, tellUnsaved: (count) => told.push(count) });
    const flushed: number[] = [];
    editors.forEach((editor, i) => {
      registry.registerEditor(`item-${i}`, editor);
      guard.register(() => {
        flushed.push(i);
        return editor.flush();
      });
    });
    guard.start();
    await flush();
    bridge.emit('app-exit-requested', null);
    await flush();
    await flush();

    // The flushes run first either way; unsaved text is told, and the quit is left to the deadline.
    expect(flushed.sort()).toEqual(editors.map((_, i) => i));
    expect(bridge.names().filter((n) => n === 'confirm_app_exit')).toHaveLength(confirms ? 1 : 0);
    expect(told).toEqual(confirms ? [] : [editors.filter((e) => !e.isClean()).length]);
    expect(warn.mock.calls.some(([line]) => line.startsWith('[APP-EXIT] unsaved work could not be saved'))).toBe(!confirms);
    warn.mockRestore();
  });
});
