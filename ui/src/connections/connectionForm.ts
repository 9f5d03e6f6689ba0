// The values a person types for a practice-database connection, as the connection fields show them and
// as the native commands take them.

export type SslChoice = 'require' | 'prefer';

export interface ConnectionValues {
  host: string;
  // null while the field is empty; 0 for text that is no port (the field shows the error).
  port: number | null;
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

// The port field's text as typed: null while it is empty (it becomes the default port only when the
// person leaves the field or saves), 0 for text that is not a port from 1 to 65535.
export function portOf(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const n = /^[0-9]+$/.test(trimmed) ? Number(trimmed) : Number.NaN;
  return Number.isInteger(n) && n >= 1 && n <= 65535 ? n : 0;
}

// Whether the field holds text that is no port.
export function portIsWrong(port: number | null): boolean {
  return port === 0;
}

// The parameters as the probe and save commands take them; an empty port field is the default port.
export function connectionParams(v: ConnectionValues) {
  return { host: v.host, port: v.port ?? DEFAULT_PORT, database: v.database, username: v.username, password: v.password, ssl_mode: v.sslMode };
}

// The mode a saved connection was tested with, shown again when it is opened: never a weaker one. A
// connection tested without encryption is offered the stronger "require" (the form has no plain mode).
export function sslChoiceOf(saved: string | null | undefined): SslChoice {
  return saved === 'prefer' ? 'prefer' : 'require';
}
