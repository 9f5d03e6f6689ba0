// Organisations: the invitations waiting for the person, the dialog frame and classes the
// organisation dialogs share, and the organisations page (loaded on its first showing).
import { lazyView } from '../widgets';

export { PendingInvitesProvider, usePendingInvites, type PendingInvite } from './PendingInvites';
export { buttonClass, dangerClass, Dialog, DialogError, inputClass, primaryClass } from './Dialog';

export const OrganizationsView = lazyView(() => import('./OrganizationsView').then((m) => m.OrganizationsView));
