// The documents transport: a small request router in front of the native documents commands. It
// takes a path and { method, body } as a web request would, sends the matching command, and refuses
// anything it does not know before it leaves the front end, so a malformed request never reaches the
// network.
import { AutosaveError, documentFailureKind } from '../autosave/errors';
import { invoke } from '../../core';
import { logger } from '../../core';

export type RefusalReason = 'read-with-body' | 'no-body' | 'not-a-json-object' | 'unsupported-options' | 'no-route';

export interface RequestOptions {
  method?: string;
  body?: unknown;
}

export type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

const UUID = '[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}';
const UUID_ONLY = new RegExp(`^${UUID}$`);
const DOCUMENT = new RegExp(`^/api/knowledge/documents/(${UUID})$`);
const EDIT = new RegExp(`^/api/knowledge/documents/(${UUID})/edit$`);
const EDIT_READ = new RegExp(`^/api/knowledge/documents/(${UUID})/edit\\?versionId=(${UUID})$`);
const CREATE = '/api/knowledge/documents';

export function isDocumentId(value: unknown): value is string {
  return typeof value === 'string' && UUID_ONLY.test(value);
}

interface Routed {
  command: string;
  args: Record<string, unknown>;
}

// The command a request maps to, or why it is refused.
export function routeRequest(path: string, options: RequestOptions = {}): Routed | { refused: RefusalReason } {
  const keys = Object.keys(options ?? {});
  if (keys.some((key) => key !== 'method' && key !== 'body')) return { refused: 'unsupported-options' };
  const method = (options.method ?? 'GET').toUpperCase();
  const hasBody = options.body !== undefined && options.body !== null;
  if (method === 'GET') {
    if (hasBody) return { refused: 'read-with-body' };
    const read = DOCUMENT.exec(path);
    if (read) return { command: 'documents_read', args: { id: read[1] } };
    const editRead = EDIT_READ.exec(path);
    if (editRead) return { command: 'documents_edit_read', args: { id: editRead[1], versionId: editRead[2] } };
    return { refused: 'no-route' };
  }
  const edit = EDIT.exec(path);
  const known = (method === 'POST' && (edit || path === CREATE)) || (method === 'PATCH' && edit);
  if (!known) return { refused: 'no-route' };
  if (!hasBody) return { refused: 'no-body' };
  const body = typeof options.body === 'string' ? parseObject(options.body) : options.body;
  if (!isPlainObject(body)) return { refused: 'not-a-json-object' };
  if (path === CREATE) return { command: 'documents_create', args: { body } };
  const id = edit![1];
  return { command: method === 'POST' ? 'documents_edit_start' : 'documents_edit_save', args: { id, body } };
}

function parseObject(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Sends a request; a refusal is logged, told to the native side (whose failure does not matter) and
// fails as "refused"; a command failure is classified as every documents save failure is.
export async function documentsRequest<T = unknown>(path: string, options: RequestOptions = {}, call: Invoke = invoke): Promise<T> {
  const routed = routeRequest(path, options);
  if ('refused' in routed) {
    logger.warn('[DOCUMENTS] request refused', { reason: routed.refused, method: options.method ?? 'GET' });
    void call('documents_refused', { reason: routed.refused }).catch(() => undefined);
    throw new AutosaveError('refused', `documents request refused: ${routed.refused}`);
  }
  try {
    return await call<T>(routed.command, routed.args);
  } catch (reason) {
    throw new AutosaveError(documentFailureKind(reason), `documents request failed: ${routed.command}`);
  }
}
