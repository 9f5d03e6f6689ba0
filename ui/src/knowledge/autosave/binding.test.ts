import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBridge } from '../../testing/testBridge';
import { createExitGuard } from '../../hubItems/exitGuard';
import { Autosaver, type Fields } from './autosaver';
import { bindAutosaver } from './binding';
import { scriptedPort } from '../../testing/autosavePort';

interface Doc extends Fields {
  title: string;
  content: string;
}

function bound(latencyMs = 50) {
  const port = scriptedPort<Doc>({ fields: { title: 'T', content: 'c' }, revision: 2 }, { latencyMs, onExit: true });
  const states: unknown[] = [];
  const saver = new Autosaver<Doc>({
    port: port.port,
    initial: { fields: { title: 'T', content: 'c' }, revision: 2 },
    empty: { title: '', content: '' },
    debounceMs: { title: 2000, content: 1000 },
    isEmpty: (f) => !f.title && !f.content,
    onChange: (s) => states.push(s),
    random: () => 0,
  });
  const guard = createExitGuard();
  const release = bindAutosaver(saver, { guard });
  return { port, saver, states, guard, release };
}

let hidden = false;
const hide = (value: boolean) => {
  hidden = value;
  document.dispatchEvent(new Event('visibilitychange'));
};

beforeEach(() => {
  vi.useFakeTimers();
  hidden = false;
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => (hidden ? 'hidden' : 'visible'));
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__CORVELLA__;
});

describe('an engine bound to its editor', () => {
  it('binding resumes the engine; it reports its state at once', () => {
    const { states } = bound();
    expect(states).toEqual([{ dirty: false, saving: false, error: null, revision: 2 }]);
  });

  it.each<[string, () => void, string[]]>([
    ['the page becoming hidden saves without waiting for the pause', () => hide(true), ['update']],
    ['the page becoming visible again saves nothing', () => hide(false), []],
    ['page hide hands the rest to the on-exit send', () => window.dispatchEvent(new Event('pagehide')), ['updateOnExit']],
  ])('%s', (_name, happen, ops) => {
    const { port, saver } = bound();
    saver.set('content', 'typed');
    happen();
    expect(port.ops()).toEqual(ops);
  });

  it('quitting waits for the registered save before it confirms the exit', async () => {
    const bridge = scriptedBridge({ confirm_app_exit: null });
    const { port, saver, guard } = bound(200);
    guard.start();
    await vi.advanceTimersByTimeAsync(0);
    saver.set('content', 'typed');
    bridge.emit('app-exit-requested', null);
    await vi.advanceTimersByTimeAsync(100);
    expect(port.ops()).toEqual(['update']);
    expect(bridge.names()).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    expect(bridge.names()).toEqual(['confirm_app_exit']);
    expect(port.server()?.fields.content).toBe('typed');
  });

  it('release stops listening, sends the last save at once and disposes', async () => {
    const { port, saver, states, guard, release } = bound();
    saver.set('content', 'typed');
    release();
    expect(port.ops()).toEqual(['update']);
    expect(states.at(-1)).toMatchObject({ saving: true });
    const reported = states.length;
    hide(true);
    window.dispatchEvent(new Event('pagehide'));
    await guard.flushAll();
    await vi.advanceTimersByTimeAsync(1000);
    expect(port.ops()).toEqual(['update']);
    expect(port.server()?.fields.content).toBe('typed');
    // The disposed engine reports nothing more, not even its landing.
    expect(states).toHaveLength(reported);
  });
});
