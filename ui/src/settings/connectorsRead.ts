import { invoke } from '../core';
import type { ConnectorInfo, SidecarStatus, ToolEntry } from './connectorStatus';
import { withLimit } from './errors';

export const LIST_LIMIT_MS = 10_000;

export interface ConnectorsRead {
  connectors: ConnectorInfo[];
  status: SidecarStatus;
  tools: ToolEntry[];
}

// The connectors (within ten seconds), then the connector process's status, then its tools when it is
// up. `onConnectors` hears of the list before the status is read.
export async function readConnectors(onConnectors: (connectors: ConnectorInfo[]) => void): Promise<ConnectorsRead> {
  const connectors = (await withLimit(invoke<ConnectorInfo[]>('list_connectors'), LIST_LIMIT_MS)) ?? [];
  onConnectors(connectors);
  const status = await invoke<SidecarStatus>('vireon_sidecar_status');
  const tools = status?.state === 'up' ? ((await invoke<ToolEntry[]>('list_vireon_tools')) ?? []) : [];
  return { connectors, status, tools };
}
