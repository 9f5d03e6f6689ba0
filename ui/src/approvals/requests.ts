// The two questions the native side asks before a write or a script, and the answers sent back.
import { errorText, invoke, listen, readErrorBody, type Unlisten } from '../core';
import { logger } from '../core';
import { t } from '../i18n';

export interface WriteStatement {
  sql: string;
  params?: string[] | null;
}

export interface WriteTarget {
  host: string;
  port: number | string;
  database: string;
  username: string;
  kundennummer: string;
}

export interface WriteChange {
  class: string;
  kind: string;
  count: number;
}

export interface WriteProposal {
  statements?: WriteStatement[] | null;
  created?: number | null;
  skipped?: number | null;
  errors?: string[] | null;
  target?: WriteTarget | null;
  changes?: WriteChange[] | null;
}

// One form of a batch the card asks about, with the rows its import creates.
export interface WriteApprovalForm {
  kuerzel: string;
  title: string;
  created: number;
}

export interface WriteApprovalRequest {
  request_id: string;
  session_id?: string;
  tool_name: string;
  proposal: WriteProposal;
  // A batch approved as one: every form it writes (the proposal sums them all).
  forms?: WriteApprovalForm[] | null;
}

export interface LocalActionRequest {
  request_id: string;
  session_id?: string;
  recipe_id: string;
  integration: string;
  summary?: string | null;
  script: string;
  resolved?: Record<string, string> | null;
}

export function listenWriteApprovals(handler: (request: WriteApprovalRequest) => void): Unlisten {
  return listen<WriteApprovalRequest>('vireon-write-approval-request', handler);
}

export function listenLocalActionRequests(handler: (request: LocalActionRequest) => void): Unlisten {
  return listen<LocalActionRequest>('local-action-request', handler);
}

// Whether the native side took an answer. When it did not, `keep` says whether the request still waits
// (a refusal the person can act on, as an approval without an organisation) or is gone.
export type Delivery = { ok: true } | { ok: false; keep: boolean; text: string };

async function deliver(command: string, args: Record<string, unknown>, tag: string): Promise<Delivery> {
  try {
    await invoke(command, args);
    return { ok: true };
  } catch (reason) {
    logger.error(`${tag} could not deliver the decision`, { error: errorText(reason) });
    const body = readErrorBody(reason);
    return { ok: false, keep: body?.code === 'CONFIG_ERROR', text: refusalText(body?.message || errorText(reason)) };
  }
}

// What the card says of a refusal, in the interface language: no active organisation, and a request
// the native side no longer holds (answered, timed out or withdrawn, or its waiter gone: the broker's
// two fixed texts). Any other refusal as the native side worded it.
const GONE = ['unknown or already-answered write approval', 'was answered but nobody was waiting for it'];

export function refusalText(message: string): string {
  if (message.includes('without an active organisation')) return t('vireon.writeApproval.noOrganization');
  if (GONE.some((text) => message.includes(text))) return t('vireon.writeApproval.gone');
  return message;
}

export function respondToWriteApproval(requestId: string, approved: boolean, organizationId: string | null) {
  return deliver('respond_to_write_approval', { requestId, approved, organizationId }, '[16c]');
}

export function respondToLocalAction(requestId: string, approved: boolean, organizationId: string | null) {
  return deliver('respond_to_local_action', { requestId, approved, organizationId }, '[local-action]');
}

// Stop in a chat: the native side withdraws that chat's requests, and the cards showing them close.
const stopped = new EventTarget();

export function sessionStopped(sessionId: string): void {
  stopped.dispatchEvent(new CustomEvent('stopped', { detail: sessionId }));
}

export function onSessionStopped(handler: (sessionId: string) => void): Unlisten {
  const listener = (event: Event) => handler(String((event as CustomEvent).detail));
  stopped.addEventListener('stopped', listener);
  return () => stopped.removeEventListener('stopped', listener);
}

// A colour in the practice system's stored form, "r#g#b#a" with each part from 0 to 1 (a trailing comma
// allowed), as "#rrggbb"; null for any other value.
const STORED_COLOUR = /^([01](?:\.\d+)?)#([01](?:\.\d+)?)#([01](?:\.\d+)?)#([01](?:\.\d+)?),?$/;

export function colourOf(value: string): string | null {
  const m = STORED_COLOUR.exec(value.trim());
  if (!m) return null;
  const parts = [m[1], m[2], m[3]].map(Number);
  if (parts.some((p) => p > 1)) return null;
  return `#${parts
    .map((p) =>
      Math.round(p * 255)
        .toString(16)
        .padStart(2, '0'),
    )
    .join('')}`;
}

// Whether a proposal has anything to write, and whether it may be approved.
export function hasWork(p: WriteProposal): boolean {
  return (p.statements?.length ?? 0) > 0 || (p.changes?.length ?? 0) > 0;
}

export function canApproveWrite(p: WriteProposal): boolean {
  return hasWork(p) && !!p.target;
}
