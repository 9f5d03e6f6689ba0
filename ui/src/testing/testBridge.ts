// A scripted native bridge for the front end's unit tests: answers by command name, records calls,
// and delivers events to the page's listeners.
import type { EventMessage, NativeBridge } from '../core/bridge';

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export function scriptedBridge(answers: Record<string, Answer>) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const handlers = new Map<string, Set<(m: EventMessage) => void>>();
  const bridge: NativeBridge = {
    invoke: async (name, args = {}) => {
      calls.push({ name, args });
      if (!(name in answers)) throw `Command ${name} not found`;
      const answer = answers[name];
      return typeof answer === 'function' ? (answer as (a: Record<string, unknown>) => unknown)(args) : answer;
    },
    listen: async (event, handler) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => handlers.get(event)?.delete(handler);
    },
  };
  window.__CORVELLA__ = bridge;
  return {
    calls,
    names: () => calls.map((c) => c.name),
    emit(event: string, payload: unknown) {
      for (const h of handlers.get(event) ?? []) h({ event, id: 1, payload });
    },
  };
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
