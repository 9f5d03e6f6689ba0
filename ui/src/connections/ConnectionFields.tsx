import { useEffect, useState } from 'react';
import { t } from '../i18n';
import { connectionErrorText } from './connectionErrors';
import { DEFAULT_PORT, portIsWrong, portOf, type ConnectionValues } from './connectionForm';

// The fields of one practice-database connection: host, port, database, user name, the masked password
// and the encryption choice. The form never shows a stored password: `passwordSaved` only marks that
// one is kept, and the password field stays empty until the person types a new one.
export function ConnectionFields({
  values,
  onChange,
  passwordSaved,
  disabled = false,
}: {
  values: ConnectionValues;
  onChange: (next: ConnectionValues) => void;
  passwordSaved: boolean;
  disabled?: boolean;
}) {
  const set = <K extends keyof ConnectionValues>(key: K, value: ConnectionValues[K]) => onChange({ ...values, [key]: value });
  // The port field keeps what is typed; the values hold the port it reads as.
  const [portText, setPortText] = useState(() => (values.port === null ? '' : String(values.port)));
  useEffect(() => {
    if (values.port !== null && values.port !== 0 && portOf(portText) !== values.port) setPortText(String(values.port));
    // Only a port set from outside (a form opened or reset) replaces the text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [values.port]);
  const portWrong = portIsWrong(values.port);
  const field = 'mt-1 w-full rounded-md border px-2 py-1.5 text-sm';
  return (
    <div data-connection-fields="" className="grid grid-cols-[1fr_7rem] gap-3">
      <label className="text-sm">
        {t('settings.host')}
        <input
          className={field}
          name="host"
          value={values.host}
          placeholder="localhost"
          disabled={disabled}
          autoComplete="off"
          onChange={(e) => set('host', e.target.value)}
        />
      </label>
      <label className="text-sm">
        {t('settings.port')}
        <input
          className={`${field}${portWrong ? ' border-red-500' : ''}`}
          name="port"
          inputMode="numeric"
          value={portText}
          disabled={disabled}
          aria-invalid={portWrong}
          aria-describedby={portWrong ? 'connection-port-error' : undefined}
          onChange={(e) => {
            setPortText(e.target.value);
            set('port', portOf(e.target.value));
          }}
          onBlur={() => {
            if (values.port !== null) return;
            setPortText(String(DEFAULT_PORT));
            set('port', DEFAULT_PORT);
          }}
        />
        {portWrong && (
          <span id="connection-port-error" data-field-error="port" className="mt-1 block text-xs text-red-700">
            {connectionErrorText('bad_port')}
          </span>
        )}
      </label>
      <label className="text-sm">
        {t('settings.database')}
        <input
          className={field}
          name="database"
          value={values.database}
          placeholder="vireon"
          disabled={disabled}
          autoComplete="off"
          onChange={(e) => set('database', e.target.value)}
        />
      </label>
      <span />
      <label className="text-sm">
        {t('settings.username')}
        <input
          className={field}
          name="username"
          value={values.username}
          placeholder="postgres"
          disabled={disabled}
          autoComplete="off"
          onChange={(e) => set('username', e.target.value)}
        />
      </label>
      <span />
      <label className="text-sm">
        {t('settings.password')}
        {passwordSaved && <span data-credential-saved=""> {t('settings.credentialSaved')}</span>}
        <input
          className={field}
          name="password"
          type="password"
          autoComplete="new-password"
          value={values.password}
          placeholder={passwordSaved ? '••••••••' : ''}
          disabled={disabled}
          onChange={(e) => set('password', e.target.value)}
        />
      </label>
      <span />
      <label className="col-span-2 flex items-start gap-2 text-sm">
        <input
          type="checkbox"
          name="requireEncryption"
          className="mt-1"
          checked={values.sslMode === 'require'}
          disabled={disabled}
          onChange={(e) => set('sslMode', e.target.checked ? 'require' : 'prefer')}
        />
        <span>
          {t('settings.requireEncryption')}
          <span className="block text-xs text-gray-500">{t('settings.requireEncryptionHint')}</span>
        </span>
      </label>
    </div>
  );
}
