// The organisations page ("/organizations"): the person's pending invitations and organisations as
// cards, the default organisation's star, creating one, and one organisation opened with its members.
import { Star } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { useApp, useOrg } from '../state';
import type { UserOrganization } from '../state';
import { logger, shortId, shownName } from '../core';
import { t } from '../i18n';
import {
  currentUserId,
  defaultOrganizationId,
  listMembers,
  organizationDetails,
  setDefaultOrganization,
  type OrganizationDetail as Detail,
  type OrganizationMember,
} from './commands';
import { CreateOrganizationDialog } from './CreateOrganizationDialog';
import { buttonClass, primaryClass } from './Dialog';
import { OrganizationDetail } from './OrganizationDetail';
import { usePendingInviteAnswers, type PendingInvite } from './PendingInvites';
import { roleOf } from './rules';
import { ReadFailure } from '../widgets';

const firstLetter = (name: string | undefined) => (name ?? '?').charAt(0).toUpperCase();

const cardClass = 'flex flex-col gap-3 rounded-lg border bg-white p-4 shadow-sm';

function InviteCard({ invite }: { invite: PendingInvite }) {
  const { answering, accept, decline } = usePendingInviteAnswers();
  const by = invite.invited_by_name?.trim() || invite.invited_by_email;
  return (
    <article data-invite-card={invite.id} className={`${cardClass} border-amber-300 bg-amber-50`}>
      <span className="self-start rounded-full bg-amber-200 px-2 py-0.5 text-xs font-medium text-amber-900">{t('organizations.pendingInviteTag')}</span>
      <div className="flex items-center gap-3">
        <span aria-hidden="true" className="flex h-10 w-10 shrink-0 items-center justify-center rounded-md bg-amber-200 font-semibold text-amber-900">
          {firstLetter(shownName(invite.organization_name))}
        </span>
        <div className="min-w-0">
          <h2 className="truncate font-medium">{shownName(invite.organization_name)}</h2>
          <p className="truncate text-sm text-gray-700">{t('organizations.pendingInviteBy', { name: by })}</p>
        </div>
      </div>
      <div className="flex gap-2">
        <button type="button" data-invite-accept={invite.id} className={primaryClass} disabled={answering !== null} onClick={() => void accept(invite)}>
          {t('organizations.pendingInviteAccept')}
        </button>
        <button type="button" data-invite-decline={invite.id} className={buttonClass} disabled={answering !== null} onClick={() => void decline(invite)}>
          {t('organizations.pendingInviteDecline')}
        </button>
      </div>
    </article>
  );
}

function OrganizationCard(props: { org: UserOrganization; isDefault: boolean; onStar: () => void; onOpen: () => void }) {
  const { org, isDefault } = props;
  const role = roleOf(org.role);
  const count = typeof org.member_count === 'number' ? org.member_count : 0;
  const manages = role === 'owner' || role === 'admin';
  return (
    // The whole card opens the organisation for the mouse; its button is the keyboard's way in.
    <article data-org-card={org.id} className={`${cardClass} cursor-pointer hover:border-stone-400`} onClick={props.onOpen}>
      <div className="flex items-center justify-between">
        <span data-role-badge={role} className="rounded-full bg-stone-100 px-2 py-0.5 text-xs font-medium text-stone-700">
          {t(`organizations.role.${role}`)}
        </span>
        <button
          type="button"
          data-star={org.id}
          aria-pressed={isDefault}
          aria-label={t(isDefault ? 'organizations.defaultOrganization' : 'organizations.setAsDefaultOrganization')}
          title={t(isDefault ? 'organizations.defaultOrganization' : 'organizations.setAsDefault')}
          disabled={isDefault}
          className="rounded p-1 hover:bg-gray-100 disabled:cursor-default disabled:hover:bg-transparent"
          onClick={(e) => {
            e.stopPropagation();
            props.onStar();
          }}
        >
          <Star aria-hidden="true" className={`h-5 w-5 ${isDefault ? 'fill-amber-400 text-amber-500' : 'text-gray-500'}`} />
        </button>
      </div>
      <div className="flex items-center gap-3">
        <span aria-hidden="true" className="flex h-10 w-10 shrink-0 items-center justify-center rounded-md bg-stone-200 font-semibold">
          {firstLetter(shownName(org.name))}
        </span>
        <div className="min-w-0">
          <h2 className="truncate font-medium">{shownName(org.name)}</h2>
          <p data-member-count="" className="text-sm text-gray-600">
            {count} {t(count === 1 ? 'organizations.member' : 'organizations.members')}
          </p>
        </div>
      </div>
      <button
        type="button"
        data-action="open"
        className={`${buttonClass} self-start`}
        onClick={(e) => {
          e.stopPropagation();
          props.onOpen();
        }}
      >
        {t(manages ? 'organizations.manage' : 'organizations.view')}
      </button>
    </article>
  );
}

interface Opened {
  detail: Detail;
  members: OrganizationMember[];
}

export function OrganizationsView() {
  const controller = useApp();
  const navigate = useNavigate();
  const { state: orgs, refreshOrganizations } = useOrg();
  const { invites } = usePendingInviteAnswers();
  const [userId, setUserId] = useState<string | null>(null);
  const [defaultId, setDefaultId] = useState<string | null>(null);
  const [startError, setStartError] = useState<{ reason: unknown } | null>(null);
  const [starts, setStarts] = useState(0);
  const [reading, setReading] = useState(orgs.organizations.length === 0);
  const [listError, setListError] = useState<{ what: string; reason: unknown; retry: () => void } | null>(null);
  const [creating, setCreating] = useState(false);
  const [opened, setOpened] = useState<Opened | null>(null);
  // The organisation whose detail is being read, shown as the detail's outline meanwhile.
  const [opening, setOpening] = useState<string | null>(null);
  // Reads of an organisation's detail, so that a later opening wins over an earlier one.
  const openings = useRef(0);

  const readList = useCallback(async () => {
    setReading(true);
    try {
      await refreshOrganizations();
      setListError(null);
    } catch (reason) {
      setListError({ what: t('organizations.errorLoadingOrgs'), reason, retry: () => void readList() });
    } finally {
      setReading(false);
    }
  }, [refreshOrganizations]);

  useEffect(() => {
    let alive = true;
    Promise.all([currentUserId(), defaultOrganizationId()]).then(
      ([user, fallback]) => {
        if (!alive) return;
        setUserId(user ?? null);
        setDefaultId(fallback ?? null);
      },
      (reason) => alive && setStartError({ reason }),
    );
    // Shown at once when the store holds some already; read otherwise.
    if (orgs.organizations.length === 0) void readList();
    return () => {
      alive = false;
    };
    // Once per visit of the page, and again on the person's retry.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- as said above
  }, [starts]);

  const open = useCallback(
    async function openOrganization(id: string) {
      const mine = ++openings.current;
      setListError(null);
      setOpening(id);
      try {
        const [detail, members] = await Promise.all([organizationDetails(id), listMembers(id)]);
        if (mine !== openings.current) return;
        setOpened({ detail, members: Array.isArray(members) ? members : [] });
      } catch (reason) {
        if (mine !== openings.current) return;
        controller.showErrorToast(t('organizations.errorLoadingOrg'));
        setListError({ what: t('organizations.errorLoadingOrg'), reason, retry: () => void openOrganization(id) });
      } finally {
        if (mine === openings.current) setOpening(null);
      }
    },
    [controller],
  );

  const backToList = useCallback(() => {
    openings.current++;
    setOpening(null);
    setOpened(null);
    void readList();
  }, [readList]);

  const star = async (org: UserOrganization) => {
    if (org.id === defaultId) return;
    const before = defaultId;
    // The chosen organisation's own id is kept: two organisations may share a name.
    setDefaultId(org.id);
    try {
      await setDefaultOrganization(org.id);
      logger.info('[ORGS:DEFAULT] Default organization set', { id: shortId(org.id) });
      controller.showToast(t('organizations.defaultOrgSet', { name: org.name }));
    } catch {
      setDefaultId((now) => (now === org.id ? before : now));
      controller.showErrorToast(t('organizations.setDefaultError'));
    }
  };

  if (startError !== null) {
    return (
      <section data-view="organizations" data-org-view="error" className="mx-auto flex max-w-3xl flex-col items-start gap-4 p-8">
        <ReadFailure
          area="organizations"
          what={t('organizations.errorLoadingOrgs')}
          reason={startError.reason}
          onRetry={() => {
            setStartError(null);
            setStarts((n) => n + 1);
          }}
        />
        <button type="button" className={buttonClass} onClick={() => navigate('/')}>
          {t('states.backToNewChat')}
        </button>
      </section>
    );
  }

  if (opened) {
    const myRole = roleOf(orgs.organizations.find((o) => o.id === opened.detail.id)?.role);
    return (
      <section data-view="organizations" data-org-view="detail" className="mx-auto max-w-4xl p-8">
        <OrganizationDetail
          key={opened.detail.id}
          detail={opened.detail}
          members={opened.members}
          myRole={myRole}
          userId={userId}
          onMembers={(members) => setOpened((o) => (o ? { ...o, members } : o))}
          onBack={backToList}
          onReload={() => void open(opened.detail.id)}
          onRenamed={(name) => {
            setOpened((o) => (o ? { ...o, detail: { ...o.detail, name } } : o));
            void refreshOrganizations().catch(() => {});
          }}
          onLeft={backToList}
        />
      </section>
    );
  }

  if (opening !== null && !opened) {
    return (
      <section
        data-view="organizations"
        data-org-view="opening"
        aria-busy="true"
        aria-label={t('organizations.loading')}
        className="mx-auto flex max-w-4xl flex-col gap-4 p-8"
      >
        <div data-detail-placeholder="" className="h-8 w-1/3 animate-pulse rounded bg-gray-100" />
        <div className="h-40 animate-pulse rounded-lg bg-gray-100" />
      </section>
    );
  }

  const organizations = orgs.organizations;
  const showCards = !(reading && organizations.length === 0) && listError === null;
  return (
    <section data-view="organizations" data-org-view="list" className="mx-auto flex max-w-5xl flex-col gap-6 p-8">
      <header className="flex items-start justify-between gap-4">
        <div>
          <h1 className="text-2xl font-semibold">{t('organizations.title')}</h1>
          <p className="text-gray-600">{t('organizations.manageTeamsDescription')}</p>
        </div>
        <button type="button" data-action="create-organization" className={primaryClass} onClick={() => setCreating(true)}>
          {t('organizations.create')}
        </button>
      </header>

      {reading && organizations.length === 0 && (
        <div aria-busy="true" aria-label={t('organizations.loading')} className="grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3">
          {[0, 1, 2].map((i) => (
            <div key={i} data-card-placeholder="" className="h-40 animate-pulse rounded-lg bg-gray-100" />
          ))}
        </div>
      )}
      {listError !== null && (
        <div data-list-error="">
          <ReadFailure area="organizations-list" what={listError.what} reason={listError.reason} onRetry={listError.retry} />
        </div>
      )}
      {showCards && (invites.length > 0 || organizations.length > 0) && (
        <div data-org-grid="" className="grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3">
          {invites.map((invite) => (
            <InviteCard key={invite.id} invite={invite} />
          ))}
          {organizations.map((org) => (
            <OrganizationCard key={org.id} org={org} isDefault={org.id === defaultId} onStar={() => void star(org)} onOpen={() => void open(org.id)} />
          ))}
        </div>
      )}
      {showCards && organizations.length === 0 && (
        <div data-no-organizations="" className="rounded-lg border border-dashed p-10 text-center">
          <p className="font-medium">{t('organizations.noOrganizations')}</p>
          <p className="text-sm text-gray-600">{t('organizations.createYourFirst')}</p>
        </div>
      )}

      {creating && (
        <CreateOrganizationDialog
          onClose={() => setCreating(false)}
          onCreated={() => {
            setCreating(false);
            void readList();
          }}
        />
      )}
    </section>
  );
}
