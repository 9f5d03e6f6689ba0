// A scripted autosave transport for the tests: a small server that keeps one item with a revision,
// answers after a fixed latency on the (fake) timers, and takes scripted failures.
import { AutosaveError } from '../knowledge/autosave/errors';
import type { AutosavePort, Fields, SaveAnswer, UpdateRequest } from '../knowledge/autosave/autosaver';

export interface ServerItem<F extends Fields> {
  fields: F;
  revision: number;
}

type Op = 'create' | 'update' | 'get';

interface ScriptedFailure {
  op: Op;
  failure: unknown;
  // The server does the work but its answer is lost (the caller sees only the failure).
  landsAnyway: boolean;
}

export interface PortCall {
  op: Op | 'updateOnExit';
  at: number;
  arg: unknown;
}

export interface PortOptions {
  latencyMs?: number;
  canCreate?: boolean;
  onExit?: boolean;
}

export function scriptedPort<F extends Fields>(start: ServerItem<F> | null, options: PortOptions = {}) {
  const latencyMs = options.latencyMs ?? 10;
  let server: ServerItem<F> | null = start ? { fields: { ...start.fields }, revision: start.revision } : null;
  const calls: PortCall[] = [];
  const script: ScriptedFailure[] = [];
  let underWay = 0;
  let mostUnderWay = 0;

  const answer = <T>(op: Op, arg: unknown, work: () => T): Promise<T> => {
    calls.push({ op, at: Date.now(), arg });
    const index = script.findIndex((s) => s.op === op);
    const scripted = index >= 0 ? script.splice(index, 1)[0] : undefined;
    if (op !== 'get') mostUnderWay = Math.max(mostUnderWay, ++underWay);
    return new Promise<T>((resolve, reject) => {
      setTimeout(() => {
        if (op !== 'get') underWay -= 1;
        if (scripted && !scripted.landsAnyway) return reject(scripted.failure);
        let value: T;
        try {
          value = work();
        } catch (reason) {
          return reject(reason);
        }
        if (scripted) reject(scripted.failure);
        else resolve(value);
      }, latencyMs);
    });
  };

  const stamp = (revision: number): SaveAnswer => ({ revision, updatedAt: `at-${revision}` });

  const port: AutosavePort<F> = {
    update: ({ expectedRevision, fields }: UpdateRequest<F>) =>
      answer('update', { expectedRevision, fields }, () => {
        if (!server) throw new AutosaveError('not_found');
        if (server.revision !== expectedRevision) throw new AutosaveError('conflict');
        server = { fields: { ...server.fields, ...fields }, revision: server.revision + 1 };
        return stamp(server.revision);
      }),
    get: () => answer('get', undefined, () => (server ? { ...server.fields, ...stamp(server.revision) } : null)),
  };
  if (options.canCreate !== false) {
    port.create = (fields: F) =>
      answer('create', fields, () => {
        server = { fields: { ...fields }, revision: 1 };
        return stamp(1);
      });
  }
  if (options.onExit) {
    port.updateOnExit = (request: UpdateRequest<F>) => {
      calls.push({ op: 'updateOnExit', at: Date.now(), arg: request });
    };
  }

  return {
    port,
    calls,
    ops: () => calls.map((c) => c.op),
    sent: (op: PortCall['op']) => calls.filter((c) => c.op === op),
    server: () => server,
    // Somebody else writes (or deletes, with null) the item.
    setServer: (item: ServerItem<F> | null) => {
      server = item;
    },
    fail: (op: Op, failure: unknown, landsAnyway = false) => {
      script.push({ op, failure, landsAnyway });
    },
    mostUnderWay: () => mostUnderWay,
  };
}
