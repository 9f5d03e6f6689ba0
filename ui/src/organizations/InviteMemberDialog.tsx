// Inviting someone to an organisation by e-mail, as a member or an admin.
import { useState } from 'react';
import { useApp } from '../state';
import { t } from '../i18n';
import { createInvite } from './commands';
import { buttonClass, Dialog, DialogError, inputClass, primaryClass } from './Dialog';
import { isValidEmail, normaliseEmail, readInviteFailure, type Role } from './rules';

const CHOICES: { role: Role; label: string; description: string }[] = [
  { role: 'member', label: 'organizations.memberRole', description: 'organizations.memberRoleDescription' },
  { role: 'admin', label: 'organizations.adminRole', description: 'organizations.adminRoleDescription' },
];

function failureText(reason: unknown): string {
  const failure = readInviteFailure(reason);
  if (failure.code === 'USER_NOT_FOUND') return t('organizations.userNotFound');
  if (failure.code === 'ALREADY_MEMBER') return t('organizations.alreadyMember');
  return failure.message || t('organizations.unexpectedError');
}

export function InviteMemberDialog(props: { organizationId: string; onClose: () => void; onInvited: () => void }) {
  const controller = useApp();
  const [email, setEmail] = useState('');
  const [role, setRole] = useState<Role>('member');
  const [sending, setSending] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);

  const submit = async () => {
    if (sending) return;
    const address = normaliseEmail(email);
    if (!isValidEmail(address)) {
      setProblem(t('organizations.invalidEmail'));
      return;
    }
    setSending(true);
    setProblem(null);
    try {
      await createInvite(props.organizationId, address, role);
      controller.showToast(t('organizations.memberInvited'));
      props.onInvited();
    } catch (reason) {
      const text = failureText(reason);
      setProblem(text);
      controller.showErrorToast(text);
      setSending(false);
    }
  };

  return (
    <Dialog name="invite-member" title={t('organizations.inviteMemberTitle')} closable={!sending} onClose={props.onClose}>
      <form
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <p className="mb-4 text-sm text-gray-600">{t('organizations.inviteMemberDescription')}</p>
        <DialogError text={problem} />
        <label className="mb-1 block text-sm font-medium" htmlFor="org-invite-email">
          {t('organizations.emailLabel')}
        </label>
        <input
          id="org-invite-email"
          data-field="email"
          type="email"
          className={inputClass}
          value={email}
          placeholder={t('organizations.emailPlaceholder')}
          autoFocus
          onChange={(e) => setEmail(e.target.value)}
        />
        <fieldset className="mb-4 mt-4">
          <legend className="mb-2 text-sm font-medium">{t('organizations.roleLabel')}</legend>
          {CHOICES.map((choice) => (
            <label key={choice.role} className="mb-2 flex cursor-pointer items-start gap-2 rounded-md border p-2 text-sm">
              <input
                type="radio"
                name="org-invite-role"
                data-role-choice={choice.role}
                className="mt-1"
                checked={role === choice.role}
                onChange={() => setRole(choice.role)}
              />
              <span>
                <span className="block font-medium">{t(choice.label)}</span>
                <span className="block text-gray-600">{t(choice.description)}</span>
              </span>
            </label>
          ))}
        </fieldset>
        <div className="flex justify-end gap-2">
          <button type="button" className={buttonClass} disabled={sending} onClick={props.onClose}>
            {t('organizations.cancel')}
          </button>
          <button type="submit" data-action="invite-submit" className={primaryClass} disabled={sending}>
            {sending ? t('organizations.inviting') : t('organizations.sendInvite')}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
