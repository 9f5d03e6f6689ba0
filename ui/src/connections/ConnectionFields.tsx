import { t } from '../i18n/texts';
import { portOf, type ConnectionValues } from './connectionForm';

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
  const field = 'mt-1 w-full rounded-md border px-2 py-1.5 text-sm';
  return (
    <div data-connection-fields="" className="grid grid-cols-[1fr_7rem] gap-3">
      <label className="text-sm">
        {t('settings.host')}
        <input className={field} name="host" value={values.host} placeholder="localhost" disabled={disabled} autoComplete="off" onChange={(e) => set('host', e.target.value)} />
      </label>
      <label className="text-sm">
        {t('settings.port')}
        <input className={field} name="port" inputMode="numeric" value={String(values.port)} disabled={disabled} onChange={(e) => set('port', portOf(e.target.value))} />
      </label>
      <label className="text-sm">
        {t('settings.database')}
        <input className={field} name="database" value={values.database} placeholder="vireon" disabled={disabled} autoComplete="off" onChange={(e) => set('database', e.target.value)} />
      </label>
      <span />
      <label className="text-sm">
        {t('settings.username')}
        <input className={field} name="username" value={values.username} placeholder="postgres" disabled={disabled} autoComplete="off" onChange={(e) => set('username', e.target.value)} />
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
