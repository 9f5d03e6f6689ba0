// One chat: the new-chat view of the first screen, the chat page (loaded on its first showing), a
// stored conversation shown read-only, and the providers of the practice target and the import.
import { lazyView } from '../widgets';

export { NewChatView } from './newchat/NewChatView';
export { ReadOnlyConversation, conversationTurns } from './ReadOnlyConversation';
export type { StoredMessage } from './messages';
export { ActivePracticeProvider, ImportTargetProvider } from './forms';

export const ChatPage = lazyView(() => import('./ChatPage').then((m) => m.ChatPage));
