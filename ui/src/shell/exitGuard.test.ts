import { afterEach, describe, expect, it } from 'vitest';
import { flush, scriptedBridge } from '../app/testBridge';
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
