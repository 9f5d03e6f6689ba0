// The connectors section's reading of the connector process and the practice database: the status
// label of a connector, and when the list view tests the active database connection.

export interface ConnectorInfo {
  id: string;
  display_name: string;
  kind: string;
  description: string;
  enabled: boolean;
  configured: boolean;
  has_read_credential: boolean;
}

export type SidecarState = 'not_configured' | 'down' | 'unhealthy' | 'up';

export interface SidecarStatus {
  state: SidecarState;
  tools?: number;
  reason?: string;
  failed_attempts?: number;
}

export interface ToolEntry {
  name: string;
  description: string;
}

export type ProbeState = 'idle' | 'testing' | 'connected' | 'failed';

export type Tone = 'neutral' | 'connected' | 'error';

export interface StatusLabel {
  key: string | null; // null: the neutral "…" before the process status is read
  values?: Record<string, number>;
  tone: Tone;
}

export const PRACTICE_CONNECTOR_ID = 'vireon';

export function statusLabel(connector: Pick<ConnectorInfo, 'enabled'>, status: SidecarStatus | null, probe: ProbeState): StatusLabel {
  if (!status) return { key: null, tone: 'neutral' };
  if (!connector.enabled) return { key: 'connectors.statusDisabled', tone: 'neutral' };
  switch (status.state) {
    case 'up':
      if (probe === 'connected') return { key: 'connectors.statusConnectedTools', values: { count: status.tools ?? 0 }, tone: 'connected' };
      if (probe === 'failed') return { key: 'settings.dbNotConnected', tone: 'error' };
      if (probe === 'testing') return { key: 'settings.dbTesting', tone: 'neutral' };
      return { key: 'settings.dbUnknown', tone: 'neutral' };
    case 'down':
    case 'unhealthy':
      return { key: 'settings.dbNotConnected', tone: 'error' };
    default:
      return { key: 'settings.dbUnknown', tone: 'neutral' };
  }
}

// What identifies the process's state for the probe: "up:" with the tool count, else the state word.
export function processSignature(status: SidecarStatus): string {
  return status.state === 'up' ? `up:${status.tools ?? 0}` : status.state;
}

export interface ProbeConditions {
  connectorSelected: boolean;
  status: SidecarStatus | null;
  connectors: readonly ConnectorInfo[];
  probeRunning: boolean;
  // The signature the last probe was started for; null before the first.
  lastProbedSignature: string | null;
}

// The list view tests the active connection while no connector is open, the process is up and the
// practice connector is enabled and set up, once for each process signature. An answer that left the
// state idle (no active connection) does not start another probe for the same signature.
export function shouldProbe(c: ProbeConditions): boolean {
  if (c.connectorSelected || c.probeRunning || c.status?.state !== 'up') return false;
  const practice = c.connectors.find((x) => x.id === PRACTICE_CONNECTOR_ID);
  if (!practice?.enabled || !practice.configured) return false;
  return c.lastProbedSignature !== processSignature(c.status);
}

// The probe's answer: null (no active connection) is idle, `ok` true connected, anything else failed.
export function probeStateOf(answer: unknown): ProbeState {
  if (answer === null || answer === undefined) return 'idle';
  return typeof answer === 'object' && (answer as { ok?: unknown }).ok === true ? 'connected' : 'failed';
}
