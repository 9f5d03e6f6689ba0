import { errorText, readErrorBody } from '../core';

// What a failed command says to the person: the error body's message, else the rejection's own text;
// empty when it says nothing.
export function failureMessage(reason: unknown): string {
  const body = readErrorBody(reason);
  if (body) return body.message;
  return reason instanceof Error ? reason.message : typeof reason === 'string' ? reason : errorText(reason);
}

// Rejects with "timed out after {ms}ms" when the call has not settled within the limit.
export function withLimit<T>(call: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = window.setTimeout(() => reject(new Error(`timed out after ${ms}ms`)), ms);
    call.then(
      (value) => {
        window.clearTimeout(timer);
        resolve(value);
      },
      (reason) => {
        window.clearTimeout(timer);
        reject(reason);
      },
    );
  });
}
