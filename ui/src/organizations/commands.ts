// The native organisation commands the page and the pending invitations use. Each hands its
// rejection on unchanged (logged first): what a failure means is the caller's to decide.
import { errorText, invoke } from '../core';
import { logger, shortId } from '../core';
import type { Role } from './rules';

export interface OrganizationDetail {
  id: string;
  name: string;
  slug: string;
  is_personal: boolean;
  created_at: string;
  updated_at: string;
}

export interface OrganizationMember {
  user_id: string;
  email: string;
  full_name: string | null;
  role: Role;
  joined_at: string;
}

export interface PendingInvite {
  id: string;
  organization_id: string;
  organization_name: string;
  role: string;
  invited_by_email: string;
  invited_by_name: string | null;
  expires_at: string;
  token: string;
}

async function logged<T>(tag: string, call: Promise<T>): Promise<T> {
  try {
    return await call;
  } catch (reason) {
    logger.error(`[ORGS:${tag}] Command failed`, { error: errorText(reason) });
    throw reason;
  }
}

export function currentUserId() {
  return logged('USER', invoke<string | null>('get_current_user_id'));
}

export function defaultOrganizationId() {
  return logged('DEFAULT', invoke<string | null>('get_default_organization_id'));
}

export function createOrganization(name: string, slug: string | undefined) {
  const input = slug === undefined ? { name } : { name, slug };
  return logged('CREATE', invoke<unknown>('create_organization', { input }));
}

export function organizationDetails(id: string) {
  return logged('DETAIL', invoke<OrganizationDetail>('get_organization_details', { id }));
}

export function renameOrganization(id: string, name: string) {
  const input = { name };
  return logged('RENAME', invoke<unknown>('rename_organization', { id, input }));
}

export function deleteOrganization(id: string) {
  return logged('DELETE', invoke<unknown>('delete_organization', { id }));
}

export function setDefaultOrganization(id: string) {
  return logged('SET-DEFAULT', invoke<unknown>('set_default_organization', { id }));
}

export function listMembers(id: string) {
  return logged('MEMBERS', invoke<OrganizationMember[]>('list_organization_members', { id }));
}

export function changeMemberRole(id: string, userId: string, role: Role) {
  const input = { role };
  logger.info('[ORGS:ROLE] Changing role', { org: shortId(id), user: shortId(userId), role });
  return logged('ROLE', invoke<unknown>('change_member_role', { id, userId, input }));
}

export function removeMember(id: string, userId: string) {
  return logged('REMOVE', invoke<unknown>('remove_organization_member', { id, userId }));
}

export function createInvite(id: string, email: string, role: Role) {
  const input = { email, role };
  return logged('INVITE', invoke<unknown>('create_organization_invite', { id, input }));
}

export function pendingInvites() {
  return invoke<PendingInvite[]>('get_pending_organization_invites');
}

export function acceptInvite(token: string) {
  const input = { token };
  return logged('ACCEPT', invoke<unknown>('accept_organization_invite', { input }));
}

export function declineInvite(inviteId: string) {
  return logged('DECLINE', invoke<unknown>('decline_organization_invite', { inviteId }));
}
