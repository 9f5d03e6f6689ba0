// The pages' one door to the native side. The desktop shell injects `window.__CORVELLA__` before any
// page script runs; the browser tests inject a scripted stand-in with the same shape.
// Everything else in the front end calls commands and listens to events through this module only.

export type Unlisten = () => void;

export interface EventMessage {
  event: string;
  id: number;
  payload: unknown;
}

export interface NativeBridge {
  // Runs the command `name` with one argument object (camelCase keys). Rejects with a text: the JSON
  // error body {"code","message","details"} for a failing command, a plain text for a refused call.
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  // Runs the command `name` over the byte path (a bridge without one refuses as a missing bridge): `body` travels as raw bytes (never as JSON), with the
  // call's `headers` and its argument object `args`. Resolves with a Uint8Array when the command
  // answers raw bytes, otherwise with its JSON answer; rejects as `invoke` does.
  invokeBytes?(name: string, body: BodyBytes, options?: ByteCallOptions): Promise<unknown>;
  // Subscribes to a native event; resolves to the function that ends the subscription. The handler
  // gets the event's envelope; the payload is what the native side emitted.
  listen(event: string, handler: (message: EventMessage) => void): Promise<Unlisten>;
}

// What a byte-path call sends as its raw body.
export type BodyBytes = Uint8Array | ArrayBuffer | Blob;

export interface ByteCallOptions {
  args?: Record<string, unknown>;
  // Header names and values; a value must be visible ASCII (percent-encode anything else).
  headers?: Record<string, string>;
}

declare global {
  interface Window {
    __CORVELLA__?: NativeBridge;
  }
}

export const BRIDGE_MISSING = 'native bridge unavailable';

function bridge(): NativeBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__CORVELLA__;
}

export function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(BRIDGE_MISSING);
  return b.invoke(name, args ?? {}) as Promise<T>;
}

export function invokeBytes<T = unknown>(name: string, body: BodyBytes, options?: ByteCallOptions): Promise<T> {
  const b = bridge();
  if (!b || typeof b.invokeBytes !== 'function') return Promise.reject(BRIDGE_MISSING);
  return b.invokeBytes(name, body, options ?? {}) as Promise<T>;
}

// Subscribes and gives back an unsubscribe function at once, so a view can call it on unmount even
// while the subscription is still being set up (the late subscription is then ended when it arrives).
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  const b = bridge();
  if (!b) return () => {};
  let ended = false;
  let unlisten: Unlisten | undefined;
  b.listen(event, (message) => {
    if (!ended) handler(message?.payload as T);
  }).then(
    (u) => {
      if (ended) u();
      else unlisten = u;
    },
    () => {},
  );
  return () => {
    if (ended) return;
    ended = true;
    unlisten?.();
  };
}

// Subscribes to several events at once; the one function it gives back ends them all.
export function listenAll(subscriptions: ReadonlyArray<readonly [string, (payload: never) => void]>): Unlisten {
  const stops = subscriptions.map(([event, handler]) => listen(event, handler as (payload: unknown) => void));
  return () => {
    for (const stop of stops) stop();
  };
}

// The error body of a failing native command. Only the documents errors ("DOCUMENT_HTTP") carry the
// HTTP status beside the usual keys; it is kept when it is a number.
export interface ErrorBody {
  code: string;
  message: string;
  details: unknown;
  status?: number;
}

// The body when the rejection is the JSON text of one; null for the plain refusal text of the shell
// (unknown command, arguments that do not fit) and for anything else.
export function readErrorBody(reason: unknown): ErrorBody | null {
  if (typeof reason !== 'string') return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(reason);
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null) return null;
  const { code, message, details, status } = parsed as Record<string, unknown>;
  if (typeof code !== 'string') return null;
  const body: ErrorBody = { code, message: typeof message === 'string' ? message : '', details: details ?? null };
  if (typeof status === 'number') body.status = status;
  return body;
}

// What a reader that needs the kind of failure goes by: the body's code, else the raw text.
export function errorCode(reason: unknown): string {
  return readErrorBody(reason)?.code ?? String(reason);
}

// Whether a failure means the hosted service or the network did not answer (not a refusal): the
// native side's NETWORK_ERROR, or the text of a connection that failed.
export function isUnreachable(reason: unknown): boolean {
  if (readErrorBody(reason)?.code === 'NETWORK_ERROR') return true;
  return /network error|could not connect|connection refused|timed out|failed to fetch/i.test(errorText(reason));
}

// What a log line shows of a failure.
export function errorText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}
