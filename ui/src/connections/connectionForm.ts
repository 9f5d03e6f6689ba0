// The values a person types for a practice-database connection, as the connection fields show them and
// as the native commands take them.

export type SslChoice = 'require' | 'prefer';

export interface ConnectionValues {
  host: string;
  port: number;
  database: string;
  username: string;
  password: string;
  sslMode: SslChoice;
}

export const DEFAULT_PORT = 5432;

export const EMPTY_CONNECTION: ConnectionValues = {
  host: '',
  port: DEFAULT_PORT,
  database: 'vireon',
  username: '',
  password: '',
  sslMode: 'require',
};

// Input that is not a port number (an emptied field included) becomes the default port.
export function portOf(text: string): number {
  const trimmed = text.trim();
  const n = trimmed === '' ? Number.NaN : Number(trimmed);
  return Number.isInteger(n) ? n : DEFAULT_PORT;
}

// The parameters as the probe and save commands take them.
export function connectionParams(v: ConnectionValues) {
  return { host: v.host, port: v.port, database: v.database, username: v.username, password: v.password, ssl_mode: v.sslMode };
}

// The mode a saved connection was tested with, shown again when it is opened: never a weaker one. A
// connection tested without encryption is offered the stronger "require" (the form has no plain mode).
export function sslChoiceOf(saved: string | null | undefined): SslChoice {
  return saved === 'prefer' ? 'prefer' : 'require';
}
