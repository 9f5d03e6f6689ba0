// The texts of the failure codes a practice-connection test, activation or import answers. Every code
// has its text under "vireon.connection.error."; a code this list does not know shows the text of "other".
import { t } from '../i18n';

export const CONNECTION_ERROR_CODES = [
  'auth_failed',
  'no_database',
  'unreachable',
  'refused',
  'timeout',
  'tls_required',
  'tls_failed',
  'incomplete',
  'bad_port',
  'bad_ssl_mode',
  'no_kundennummer',
  'ambiguous_kundennummer',
  'password_missing',
  'kundennummer_mismatch',
  'kundennummer_changed',
  'target_changed',
  'no_active_target',
  'other',
] as const;

export type ConnectionErrorCode = (typeof CONNECTION_ERROR_CODES)[number];

export function knownErrorCode(code: string | null | undefined): ConnectionErrorCode {
  return (CONNECTION_ERROR_CODES as readonly string[]).includes(code ?? '') ? (code as ConnectionErrorCode) : 'other';
}

export function connectionErrorText(code: string | null | undefined): string {
  return t(`vireon.connection.error.${knownErrorCode(code)}`);
}
