// One organisation opened: its header with the owner's actions, the invitation dialog and the members
// with their roles. Role changes and removals are shown at once and undone when refused.
import { ArrowLeft, MoreHorizontal } from 'lucide-react';
import { useCallback, useRef, useState, type KeyboardEvent } from 'react';
import { useApp } from '../state';
import { AnchoredMenu } from '../widgets';
import { useMenuButton } from '../widgets';
import { shownName } from '../core';
import { t } from '../i18n';
import { changeMemberRole, deleteOrganization, removeMember, renameOrganization, type OrganizationDetail as Detail, type OrganizationMember } from './commands';
import { buttonClass, dangerClass, Dialog, DialogError, inputClass, primaryClass } from './Dialog';
import { InviteMemberDialog } from './InviteMemberDialog';
import {
  avatarColour,
  avatarTextColour,
  canChangeRole,
  canManageOrganization,
  canRemove,
  failureKind,
  failureMessage,
  GIVABLE_ROLES,
  initials,
  memberName,
  NAME_MAX,
  NAME_MIN,
  type Role,
} from './rules';

export interface DetailProps {
  detail: Detail;
  members: OrganizationMember[];
  myRole: Role;
  userId: string | null;
  onMembers: (members: OrganizationMember[]) => void;
  onBack: () => void;
  onReload: () => void;
  onRenamed: (name: string) => void;
  onLeft: () => void;
}

function RenameDialog(props: { detail: Detail; onClose: () => void; onRenamed: (name: string) => void }) {
  const controller = useApp();
  const [name, setName] = useState(props.detail.name);
  const [saving, setSaving] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);

  const save = async () => {
    if (saving) return;
    const trimmed = name.trim();
    if (trimmed.length < NAME_MIN) {
      setProblem(t('organizations.renameNameTooShort'));
      return;
    }
    if (trimmed === props.detail.name) {
      props.onClose();
      return;
    }
    setSaving(true);
    setProblem(null);
    try {
      await renameOrganization(props.detail.id, trimmed);
      controller.showToast(t('organizations.orgRenamed', { name: trimmed }));
      props.onRenamed(trimmed);
    } catch {
      setProblem(t('organizations.renameOrgError'));
      controller.showErrorToast(t('organizations.renameOrgError'));
      setSaving(false);
    }
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void save();
    }
  };

  return (
    <Dialog name="rename-organization" title={t('organizations.renameOrgTitle')} closable={!saving} onClose={props.onClose}>
      <DialogError text={problem} />
      <input
        data-field="name"
        aria-label={t('organizations.orgNameInputPlaceholder')}
        className={inputClass}
        value={name}
        maxLength={NAME_MAX}
        placeholder={t('organizations.orgNameInputPlaceholder')}
        autoFocus
        onChange={(e) => setName(e.target.value)}
        onKeyDown={onKey}
      />
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className={buttonClass} disabled={saving} onClick={props.onClose}>
          {t('organizations.cancel')}
        </button>
        <button type="button" data-action="rename-submit" className={primaryClass} disabled={saving} onClick={() => void save()}>
          {saving ? t('organizations.saving') : t('organizations.save')}
        </button>
      </div>
    </Dialog>
  );
}

const DELETE_TEXTS: Record<string, string> = {
  ORGANIZATION_HAS_CHATS: 'organizations.deleteOrgHasChats',
  ORGANIZATION_DELETE_REFUSED: 'organizations.deleteOrgRefused',
};

function DeleteDialog(props: { detail: Detail; onClose: () => void; onDeleted: () => void }) {
  const controller = useApp();
  const [deleting, setDeleting] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);

  const confirm = async () => {
    if (deleting) return;
    setDeleting(true);
    setProblem(null);
    try {
      await deleteOrganization(props.detail.id);
      controller.showToast(t('organizations.orgDeleted'));
      props.onDeleted();
    } catch (reason) {
      const text = t(DELETE_TEXTS[failureKind(reason)] ?? 'organizations.deleteError');
      setProblem(text);
      controller.showErrorToast(text);
      setDeleting(false);
    }
  };

  return (
    <Dialog name="delete-organization" title={t('organizations.deleteOrgTitle')} closable={!deleting} onClose={props.onClose}>
      <DialogError text={problem} />
      <p className="mb-4 text-sm">
        {t('organizations.deleteOrgConfirmBefore')} <strong>{shownName(props.detail.name)}</strong> {t('organizations.deleteOrgConfirmAfter')}
      </p>
      <div className="flex justify-end gap-2">
        <button type="button" className={buttonClass} disabled={deleting} onClick={props.onClose}>
          {t('organizations.cancel')}
        </button>
        <button type="button" data-action="delete-confirm" className={dangerClass} disabled={deleting} onClick={() => void confirm()}>
          {deleting ? t('organizations.deleting') : t('organizations.delete')}
        </button>
      </div>
    </Dialog>
  );
}

function OwnerMenu(props: { onRename: () => void; onDelete: () => void }) {
  const anchor = useRef<HTMLDivElement>(null);
  const { open, close, openerProps, menuProps } = useMenuButton();
  // A chosen item gives the focus back to the button, so the dialog it opens returns it there.
  const pick = (then: () => void) => () => {
    close(true);
    then();
  };
  return (
    <div ref={anchor} className="relative">
      <button type="button" data-action="org-actions" {...openerProps} aria-label={t('organizations.orgActionsMenu')} className={buttonClass}>
        <MoreHorizontal aria-hidden="true" className="h-4 w-4" />
      </button>
      {open && (
        <AnchoredMenu
          anchor={anchor}
          place="below"
          menuRef={menuProps.ref}
          id={menuProps.id}
          onKeyDown={menuProps.onKeyDown}
          role="menu"
          data-org-actions=""
          className="min-w-40 rounded-md border bg-white py-1 text-sm shadow-lg"
        >
          <button
            type="button"
            role="menuitem"
            data-action="rename"
            className="block w-full px-3 py-1.5 text-left hover:bg-gray-100"
            onClick={pick(props.onRename)}
          >
            {t('organizations.rename')}
          </button>
          <button
            type="button"
            role="menuitem"
            data-action="delete"
            className="block w-full px-3 py-1.5 text-left text-red-700 hover:bg-gray-100"
            onClick={pick(props.onDelete)}
          >
            {t('organizations.delete')}
          </button>
        </AnchoredMenu>
      )}
    </div>
  );
}

function RoleMenu(props: { role: Role; onChoose: (role: Role) => void }) {
  const anchor = useRef<HTMLDivElement>(null);
  const { open, close, openerProps, menuProps } = useMenuButton();
  return (
    <div ref={anchor} className="relative">
      <button type="button" data-role-button={props.role} {...openerProps} className="rounded-md border px-2 py-1 text-xs hover:bg-gray-50">
        {t(`organizations.role.${props.role}`)}
      </button>
      {open && (
        <AnchoredMenu
          anchor={anchor}
          place="below"
          menuRef={menuProps.ref}
          id={menuProps.id}
          onKeyDown={menuProps.onKeyDown}
          role="menu"
          data-role-menu=""
          className="min-w-32 rounded-md border bg-white py-1 text-sm shadow-lg"
        >
          {GIVABLE_ROLES.map((role) => (
            <button
              key={role}
              type="button"
              role="menuitemradio"
              aria-checked={role === props.role}
              data-role-option={role}
              className="block w-full px-3 py-1.5 text-left hover:bg-gray-100"
              onClick={() => {
                close(true);
                if (role !== props.role) props.onChoose(role);
              }}
            >
              {t(`organizations.role.${role}`)}
            </button>
          ))}
        </AnchoredMenu>
      )}
    </div>
  );
}

function Avatar({ member }: { member: OrganizationMember }) {
  return (
    <span
      aria-hidden="true"
      data-avatar=""
      className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full text-sm font-semibold"
      style={{ backgroundColor: avatarColour(member.email), color: avatarTextColour(avatarColour(member.email)) }}
    >
      {initials(shownName(member.full_name ?? '').trim() || shownName(member.email))}
    </span>
  );
}

function RoleBadge({ role }: { role: string }) {
  return (
    <span data-role-badge={role} className="rounded-full bg-stone-100 px-2 py-0.5 text-xs font-medium text-stone-700">
      {t(`organizations.role.${role}`)}
    </span>
  );
}

export function OrganizationDetail(props: DetailProps) {
  const controller = useApp();
  const { detail, members, myRole, userId } = props;
  const [dialog, setDialog] = useState<'rename' | 'delete' | 'invite' | null>(null);
  const [memberError, setMemberError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const closeDialog = useCallback(() => setDialog(null), []);

  const fail = (text: string) => {
    setMemberError(text);
    controller.showErrorToast(text);
  };

  const changeRole = async (member: OrganizationMember, role: Role) => {
    const before = members;
    setMemberError(null);
    props.onMembers(members.map((m) => (m.user_id === member.user_id ? { ...m, role } : m)));
    try {
      await changeMemberRole(detail.id, member.user_id, role);
    } catch (reason) {
      props.onMembers(before);
      fail(failureKind(reason) === 'MEMBER_ROLE_REFUSED' ? t('organizations.changeRoleRefused') : failureMessage(reason) || 'Failed to change role');
    }
  };

  const remove = async (member: OrganizationMember) => {
    if (confirming !== member.user_id) {
      setConfirming(member.user_id);
      return;
    }
    const before = members;
    const self = member.user_id === userId;
    setConfirming(null);
    setMemberError(null);
    setRemoving(member.user_id);
    props.onMembers(members.filter((m) => m.user_id !== member.user_id));
    try {
      await removeMember(detail.id, member.user_id);
      if (self) props.onLeft();
      else props.onReload();
    } catch (reason) {
      props.onMembers(before);
      fail(t(failureKind(reason) === 'MEMBER_REMOVAL_REFUSED' ? 'organizations.removeMemberRefused' : 'organizations.removeMemberError'));
    } finally {
      setRemoving(null);
    }
  };

  return (
    <div data-org-detail={detail.id} className="flex flex-col gap-6">
      <div>
        <button type="button" data-action="back" className="mb-4 inline-flex items-center gap-1 text-sm text-gray-700 hover:underline" onClick={props.onBack}>
          <ArrowLeft aria-hidden="true" className="h-4 w-4" />
          {t('organizations.backToOrganizations')}
        </button>
        <header className="flex items-start justify-between gap-4">
          <h1 data-org-name="" className="text-2xl font-semibold">
            {shownName(detail.name)}
          </h1>
          <div className="flex items-center gap-2">
            <button type="button" data-action="invite" className={primaryClass} onClick={() => setDialog('invite')}>
              {t('organizations.inviteMember')}
            </button>
            {canManageOrganization(myRole) && <OwnerMenu onRename={() => setDialog('rename')} onDelete={() => setDialog('delete')} />}
          </div>
        </header>
        <dl className="mt-4 flex gap-8 text-sm">
          <div>
            <dt className="text-gray-600">{t('organizations.members')}</dt>
            <dd data-member-count="" className="text-lg font-semibold">
              {members.length}
            </dd>
          </div>
          <div>
            <dt className="text-gray-600">{t('organizations.yourRole')}</dt>
            <dd data-my-role={myRole} className="text-lg font-semibold">
              {t(`organizations.role.${myRole}`)}
            </dd>
          </div>
        </dl>
      </div>

      <section aria-labelledby="org-team-members">
        <h2 id="org-team-members" className="mb-3 font-semibold">
          {t('organizations.teamMembers')}
        </h2>
        {memberError && (
          <p role="alert" data-member-error="" className="mb-3 rounded-md bg-red-50 px-3 py-2 text-sm text-red-800">
            {memberError}
          </p>
        )}
        {userId === null ? (
          <ul aria-hidden="true">
            {[0, 1, 2].map((i) => (
              <li key={i} data-member-placeholder="" className="mb-2 h-14 animate-pulse rounded-md bg-gray-100" />
            ))}
          </ul>
        ) : members.length === 0 ? (
          <div data-no-members="" className="rounded-lg border border-dashed p-8 text-center">
            <p className="font-medium">{t('organizations.noMembersTitle')}</p>
            <p className="text-sm text-gray-600">{t('organizations.noMembersDescription')}</p>
          </div>
        ) : (
          <ul className="divide-y rounded-lg border">
            {members.map((member) => {
              const isSelf = member.user_id === userId;
              const who = { role: member.role, isSelf };
              return (
                <li key={member.user_id} data-member={member.user_id} className="flex items-center gap-3 px-4 py-3">
                  <Avatar member={member} />
                  <div className="min-w-0 flex-1">
                    <p className="truncate text-sm font-medium">
                      {memberName(member)}
                      {isSelf && <span className="ml-2 rounded bg-stone-100 px-1.5 py-0.5 text-xs text-stone-700">{t('organizations.you')}</span>}
                    </p>
                    <p className="truncate text-xs text-gray-600">{shownName(member.email)}</p>
                  </div>
                  {canChangeRole(myRole, who) ? (
                    <RoleMenu role={member.role} onChoose={(role) => void changeRole(member, role)} />
                  ) : (
                    <RoleBadge role={member.role} />
                  )}
                  {canRemove(myRole, who) && (
                    <button
                      type="button"
                      data-remove={member.user_id}
                      className={confirming === member.user_id ? dangerClass : buttonClass}
                      disabled={removing !== null}
                      onClick={() => void remove(member)}
                    >
                      {removing === member.user_id
                        ? '...'
                        : confirming === member.user_id
                          ? t('organizations.confirm')
                          : t(isSelf ? 'organizations.leave' : 'organizations.remove')}
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </section>

      {dialog === 'rename' && (
        <RenameDialog
          detail={detail}
          onClose={closeDialog}
          onRenamed={(name) => {
            setDialog(null);
            props.onRenamed(name);
          }}
        />
      )}
      {dialog === 'delete' && <DeleteDialog detail={detail} onClose={closeDialog} onDeleted={props.onLeft} />}
      {dialog === 'invite' && (
        <InviteMemberDialog
          organizationId={detail.id}
          onClose={closeDialog}
          onInvited={() => {
            setDialog(null);
            props.onReload();
          }}
        />
      )}
    </div>
  );
}
