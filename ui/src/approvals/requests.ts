// The two questions the native side asks before a write or a script, and the answers sent back. Only
// one request of each kind is shown; a newer one replaces it and the replaced one gets no answer here
// (the native side's time-out ends it).
import { errorText, invoke, listen, type Unlisten } from '../core/bridge';
import { logger } from '../core/logger';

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

export interface WriteApprovalRequest {
  request_id: string;
  tool_name: string;
  proposal: WriteProposal;
}

export interface LocalActionRequest {
  request_id: string;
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

// Delivered once; a failure is logged only, and the native side's time-out counts it as denied.
export async function respondToWriteApproval(requestId: string, approved: boolean, organizationId: string | null) {
  try {
    await invoke('respond_to_write_approval', { requestId, approved, organizationId });
  } catch (reason) {
    logger.error('[16c] could not deliver the approval decision', { error: errorText(reason) });
  }
}

export async function respondToLocalAction(requestId: string, approved: boolean, organizationId: string | null) {
  try {
    await invoke('respond_to_local_action', { requestId, approved, organizationId });
  } catch (reason) {
    logger.error('[local-action] could not deliver the decision', { error: errorText(reason) });
  }
}

// Whether a proposal has anything to write, and whether it may be approved.
export function hasWork(p: WriteProposal): boolean {
  return (p.statements?.length ?? 0) > 0 || (p.changes?.length ?? 0) > 0;
}

export function canApproveWrite(p: WriteProposal): boolean {
  return hasWork(p) && !!p.target;
}
