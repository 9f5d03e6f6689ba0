// The autosave engine of one open note or document: keeps the person's fields and the last ones the
// server confirmed, sends the difference after a per-field pause, guards every write with the revision
// it last saw, retries lost connections a few times, recognises a save it thought lost that did land,
// and stops instead of overwriting when somebody else changed the item. No view code: what is sent
// where and what the person sees is given from outside.
import { failureKind, isRetried, stopsEngine, type AutosaveKind } from './errors';

export type Fields = Record<string, unknown>;

export interface SaveAnswer {
  revision: number;
  updatedAt: string;
}

export interface UpdateRequest<F extends Fields> {
  expectedRevision: number;
  fields: Partial<F>;
}

export interface AutosavePort<F extends Fields> {
  // Absent when the item always exists already.
  create?(fields: F): Promise<SaveAnswer>;
  update(request: UpdateRequest<F>): Promise<SaveAnswer>;
  // The server's current version; null or undefined when the item is gone.
  get(): Promise<(F & SaveAnswer) | null | undefined>;
  // A last send while the page goes away; nobody waits for it.
  updateOnExit?(request: UpdateRequest<F>): unknown;
}

export interface AutosaveState {
  dirty: boolean;
  saving: boolean;
  error: AutosaveKind | null;
  revision: number | null;
}

export interface Landed<F extends Fields> extends SaveAnswer {
  fields: F;
}

export interface Unsent<F extends Fields> {
  baseRevision: number | null;
  fields: Partial<F>;
}

export interface AutosaverOptions<F extends Fields> {
  port: AutosavePort<F>;
  initial?: { fields: F; revision: number } | null;
  recovered?: { fields: Partial<F>; baseRevision: number | null } | null;
  empty: F;
  debounceMs: Readonly<Record<keyof F, number>>;
  isEmpty: (fields: F) => boolean;
  // Fields too long to save: kept (and drafted) but not sent, reported as "too_large" at once, and
  // saved again as soon as they are short enough.
  isTooLong?: (fields: F) => boolean;
  onChange?: (state: AutosaveState) => void;
  onSaved?: (landed: Landed<F>) => void;
  random?: () => number;
}

// A save under way or whose answer was lost: what it sent and the revision it produces when it lands.
interface SendState<F extends Fields> {
  fields: F;
  resultingRevision: number;
}

const RETRY_DELAYS_MS = [1000, 2000, 4000] as const;
const JITTER = 0.25;

type Timer = ReturnType<typeof setTimeout>;

// Field values are texts, numbers or lists of them (tags): equal when the same, lists element by element.
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  return a.every((item, i) => sameValue(item, b[i]));
}

export class Autosaver<F extends Fields> {
  private readonly port: AutosavePort<F>;
  private readonly keys: ReadonlyArray<keyof F>;
  private readonly debounceMs: Readonly<Record<keyof F, number>>;
  private readonly isEmpty: (fields: F) => boolean;
  private readonly isTooLong: (fields: F) => boolean;
  private readonly onChange?: (state: AutosaveState) => void;
  private readonly onSaved?: (landed: Landed<F>) => void;
  private readonly random: () => number;

  private current: F;
  private saved: F;
  private revision: number | null;
  private dueAt: Partial<Record<keyof F, number>> = {};
  private debounceTimer: Timer | null = null;
  private debounceAt = Infinity;
  private retryTimer: Timer | null = null;
  private retriesUsed = 0;
  private inFlight: Promise<boolean> | null = null;
  private inFlightState: SendState<F> | null = null;
  private unknownOutcomes: SendState<F>[] = [];
  private sendWhenIdle = false;
  private createRequested = false;
  private error: AutosaveKind | null = null;
  private disposed = false;

  constructor(options: AutosaverOptions<F>) {
    this.port = options.port;
    this.keys = Object.keys(options.empty) as Array<keyof F>;
    this.debounceMs = options.debounceMs;
    this.isEmpty = options.isEmpty;
    this.isTooLong = options.isTooLong ?? (() => false);
    this.onChange = options.onChange;
    this.onSaved = options.onSaved;
    this.random = options.random ?? Math.random;

    const base = options.initial ? this.pick(options.initial.fields) : { ...options.empty };
    this.saved = base;
    this.current = base;
    this.revision = options.initial ? options.initial.revision : null;

    const recovered = options.recovered;
    if (recovered) {
      const overlay = { ...base };
      for (const key of this.keys) {
        const value = recovered.fields[key];
        if (value !== undefined) overlay[key] = value as F[keyof F];
      }
      this.current = overlay;
      if (recovered.baseRevision !== this.revision) this.error = 'conflict';
      this.revision = recovered.baseRevision;
    }
  }

  get state(): AutosaveState {
    return {
      dirty: this.differs(this.current, this.saved),
      saving: this.inFlight !== null,
      // A text too long to save is reported while nothing worse is.
      error: this.error ?? (this.isTooLong(this.current) ? 'too_large' : null),
      revision: this.revision,
    };
  }

  get values(): Readonly<F> {
    return this.current;
  }

  set<K extends keyof F>(field: K, value: F[K]): void {
    this.take({ [field]: value } as unknown as Partial<F>);
  }

  // Fields given as undefined are skipped; nothing happens when none remain.
  setMany(fields: Partial<F>): void {
    const given: Partial<F> = {};
    for (const key of this.keys) if (fields[key] !== undefined) given[key] = fields[key];
    if (Object.keys(given).length > 0) this.take(given);
  }

  // What a local draft must hold of the person's text, or null when there is nothing to keep.
  unsent(): Unsent<F> | null {
    if (!this.differs(this.current, this.saved)) return null;
    if (this.revision === null) {
      return this.isEmpty(this.current) ? null : { baseRevision: null, fields: { ...this.current } };
    }
    return { baseRevision: this.revision, fields: this.changes(this.current, this.saved) };
  }

  // Drops the person's unsent edits; the caller has copied them first.
  discardUnsent(): void {
    this.stopPause();
    this.stopRetry();
    this.current = this.saved;
    this.report();
  }

  async ensureCreated(): Promise<boolean> {
    if (this.revision !== null) return true;
    this.createRequested = true;
    try {
      await this.flush();
    } finally {
      this.createRequested = false;
    }
    return this.revision !== null;
  }

  // Sends everything now; ends when nothing is left to send or a send did not land. Never rejects.
  // When nothing is under way the request goes out before this returns its promise.
  async flush(): Promise<void> {
    this.stopPause();
    for (;;) {
      while (this.inFlight) await this.inFlight;
      if (!this.maySend()) return;
      if (!(await this.send())) return;
    }
  }

  // "Keep my version" after a stop: the person's differing fields are written over the newest version.
  async keepMine(): Promise<void> {
    let server: (F & SaveAnswer) | null | undefined;
    try {
      server = await this.port.get();
    } catch (reason) {
      this.readFailed(failureKind(reason));
      return;
    }
    if (!server) {
      this.error = 'not_found';
      this.report();
      return;
    }
    this.revision = server.revision;
    this.saved = this.pick(server);
    this.error = null;
    this.retriesUsed = 0;
    this.report();
    await this.flush();
  }

  // Takes a newer server version, but only when the person has nothing unsent and no save is under way.
  adopt(version: { fields: F; revision: number }): boolean {
    if (this.inFlight || this.differs(this.current, this.saved)) return false;
    const fields = this.pick(version.fields);
    this.current = fields;
    this.saved = fields;
    this.revision = version.revision;
    this.error = null;
    this.report();
    return true;
  }

  // The page goes away: hands what is unsent to the transport's on-exit send, without waiting.
  flushOnExit(): void {
    if (this.disposed || stopsEngine(this.error) || this.isTooLong(this.current)) return;
    const base: SendState<F> | null = this.inFlightState ?? (this.revision === null ? null : { fields: this.saved, resultingRevision: this.revision });
    if (!base || !this.port.updateOnExit) return;
    const fields = this.changes(this.current, base.fields);
    if (Object.keys(fields).length === 0) return;
    try {
      const sent = this.port.updateOnExit({ expectedRevision: base.resultingRevision, fields });
      void Promise.resolve(sent).catch(() => {});
    } catch {
      // Nobody is left to tell; the exit flush registry is the real guarantee.
    }
  }

  resume(): void {
    this.disposed = false;
    this.armPause();
    this.report();
  }

  dispose(): void {
    this.disposed = true;
    this.cancelPause();
    this.stopRetry();
  }

  private take(fields: Partial<F>): void {
    this.current = { ...this.current, ...fields };
    const now = Date.now();
    for (const key of Object.keys(fields) as Array<keyof F>) this.dueAt[key] = now + this.debounceMs[key];
    if (this.disposed) return;
    if (this.error && !stopsEngine(this.error)) {
      this.error = null;
      this.retriesUsed = 0;
    }
    if (this.isTooLong(this.current)) {
      this.stopPause();
      this.stopRetry();
      this.report();
      return;
    }
    if (this.revision === null && !this.inFlight && this.maySend()) {
      this.stopPause();
      void this.send();
      return;
    }
    this.armPause();
    this.report();
  }

  // One timer for all fields: it fires at the earliest due time of the fields edited since it last fired.
  // A keystroke that only pushes a due time later keeps the armed timer, which then fires early and
  // re-arms for the rest; re-arming a browser timer on every keystroke costs more than the edit itself.
  private armPause(): void {
    if (this.disposed || !this.differs(this.current, this.saved)) {
      this.cancelPause();
      if (!this.disposed) this.dueAt = {};
      return;
    }
    const earliest = this.earliestDue();
    if (earliest === Infinity) {
      this.cancelPause();
      return;
    }
    if (this.debounceTimer && this.debounceAt <= earliest) return;
    this.cancelPause();
    this.debounceAt = earliest;
    this.debounceTimer = setTimeout(() => this.pauseEnded(), Math.max(0, earliest - Date.now()));
  }

  private pauseEnded(): void {
    this.debounceTimer = null;
    this.debounceAt = Infinity;
    const earliest = this.earliestDue();
    if (earliest !== Infinity && earliest > Date.now()) {
      this.armPause();
      return;
    }
    this.dueAt = {};
    void this.send();
  }

  private earliestDue(): number {
    let earliest = Infinity;
    for (const key of this.keys) {
      const due = this.dueAt[key];
      if (due !== undefined && due < earliest) earliest = due;
    }
    return earliest;
  }

  private cancelPause(): void {
    if (this.debounceTimer) clearTimeout(this.debounceTimer);
    this.debounceTimer = null;
    this.debounceAt = Infinity;
  }

  private stopPause(): void {
    this.cancelPause();
    this.dueAt = {};
  }

  private stopRetry(): void {
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  private maySend(): boolean {
    if (stopsEngine(this.error) || this.isTooLong(this.current)) return false;
    if (this.revision === null) {
      return this.port.create !== undefined && (this.createRequested || !this.isEmpty(this.current));
    }
    return this.differs(this.current, this.saved);
  }

  // Answers whether the save landed (or proved to have landed).
  private send(): Promise<boolean> {
    if (this.inFlight) {
      this.sendWhenIdle = true;
      return this.inFlight;
    }
    if (!this.maySend()) return Promise.resolve(false);
    // Sending now makes a pending retry pointless.
    this.stopRetry();
    const fields = this.current;
    const revision = this.revision;
    const state: SendState<F> = { fields, resultingRevision: revision === null ? 1 : revision + 1 };
    let request: Promise<SaveAnswer>;
    try {
      request = Promise.resolve(
        revision === null ? this.port.create!(fields) : this.port.update({ expectedRevision: revision, fields: this.changes(fields, this.saved) }),
      );
    } catch (reason) {
      request = Promise.reject(reason);
    }
    this.inFlightState = state;
    const run = this.settle(request, state, revision === null);
    this.inFlight = run;
    this.report();
    return run;
  }

  private async settle(request: Promise<SaveAnswer>, state: SendState<F>, creating: boolean): Promise<boolean> {
    let landed: boolean;
    try {
      this.land(state, await request);
      landed = true;
    } catch (reason) {
      landed = await this.failed(state, creating, failureKind(reason));
    }
    this.inFlight = null;
    this.inFlightState = null;
    this.report();
    if (this.sendWhenIdle) {
      this.sendWhenIdle = false;
      void this.send();
    }
    return landed;
  }

  private land(state: SendState<F>, answer: SaveAnswer): void {
    this.saved = state.fields;
    this.revision = answer.revision;
    this.error = null;
    this.retriesUsed = 0;
    this.unknownOutcomes = [];
    this.stopRetry();
    this.onSaved?.({ fields: state.fields, revision: answer.revision, updatedAt: answer.updatedAt });
  }

  private async failed(state: SendState<F>, creating: boolean, kind: AutosaveKind): Promise<boolean> {
    if (kind === 'conflict' && (await this.earlierSaveLanded())) return true;
    if (isRetried(kind) && !creating) this.unknownOutcomes.push(state);
    if (this.scheduleRetry(kind, () => void this.send())) {
      this.sendWhenIdle = false;
      return false;
    }
    // A newer send is waiting: it goes out at once and this failure is not shown.
    if (this.sendWhenIdle && !stopsEngine(kind)) return false;
    this.sendWhenIdle = false;
    this.error = kind;
    return false;
  }

  private scheduleRetry(kind: AutosaveKind, retry: () => void): boolean {
    if (!isRetried(kind) || this.disposed || this.retriesUsed >= RETRY_DELAYS_MS.length) return false;
    const delay = RETRY_DELAYS_MS[this.retriesUsed];
    this.retriesUsed += 1;
    this.stopRetry();
    this.retryTimer = setTimeout(
      () => {
        this.retryTimer = null;
        retry();
      },
      delay + delay * JITTER * this.random(),
    );
    return true;
  }

  // A failed read of the server's version for "Keep my version": retried like a save, else reported.
  private readFailed(kind: AutosaveKind): void {
    if (this.scheduleRetry(kind, () => void this.keepMine())) return;
    this.error = kind;
    this.report();
  }

  // After a conflict: did one of the saves whose answer was lost land after all?
  private async earlierSaveLanded(): Promise<boolean> {
    if (this.unknownOutcomes.length === 0) return false;
    let server: (F & SaveAnswer) | null | undefined;
    try {
      server = await this.port.get();
    } catch {
      return false;
    }
    if (!server) return false;
    const found = this.unknownOutcomes.find((s) => s.resultingRevision === server.revision && this.keys.every((key) => sameValue(s.fields[key], server[key])));
    if (!found) return false;
    this.land(found, { revision: server.revision, updatedAt: server.updatedAt });
    this.sendWhenIdle = this.differs(this.current, this.saved);
    return true;
  }

  private pick(source: Partial<F>): F {
    const fields = {} as F;
    for (const key of this.keys) fields[key] = source[key] as F[keyof F];
    return fields;
  }

  private differs(a: F, b: F): boolean {
    if (a === b) return false;
    return this.keys.some((key) => !sameValue(a[key], b[key]));
  }

  private changes(from: F, base: F): Partial<F> {
    const changed: Partial<F> = {};
    for (const key of this.keys) if (!sameValue(from[key], base[key])) changed[key] = from[key];
    return changed;
  }

  private report(): void {
    if (!this.disposed) this.onChange?.(this.state);
  }
}
