// The chats: the list of a person's chats with its search and paging, the chat a path names, and the
// chats' titles. The chats page (ChatsList) loads on its first showing.
import { lazyView } from '../widgets';

export { ChatSessionList, type OuterPaging } from './ChatSessionList';
export { currentChatIdOf, useRefreshCounter } from './ChatsList';
export { chatTitle } from './chatTitle';
export { desktopChats, type SessionSummary } from './platform';

export const ChatsList = lazyView(() => import('./ChatsList').then((m) => m.ChatsList));
