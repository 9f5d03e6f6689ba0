// The rename and delete of chat and note rows, shared by the hub and the sidebar feed. A failure is
// kept as the text to show under the list.
import { useCallback, useState } from 'react';
import { deleteSession, updateSessionTitle } from '../../core';
import { t } from '../../i18n';
import { useNotes } from '../notes/NotesProvider';
import type { RowMenuActions } from './HubRows';
import type { HubItem } from './items';
import type { useChatsLane } from './lanes';

type ChatsLane = ReturnType<typeof useChatsLane>;

export function useRowActions(chats: ChatsLane, onDeleted: (item: HubItem) => void = () => {}) {
  const notes = useNotes();
  const [error, setError] = useState<string | null>(null);
  const { hide, reread } = chats;
  // Deleting a chat hides it at once and reads the chats again.
  const removeChat = useCallback(
    async (id: string) => {
      await deleteSession(id);
      hide(id);
      void reread();
    },
    [hide, reread],
  );
  const actions: RowMenuActions = {
    beginRename: (item) => !(item.kind === 'note' && notes.editOpenTitle(item.id)),
    rename: (item, title) => {
      setError(null);
      if (item.kind === 'chat')
        updateSessionTitle(item.id, title).then(
          () => void reread(),
          () => setError(t('navigation.chats.failedToRename')),
        );
      else notes.renameNote(item.id, title).catch(() => setError(t('notes.renameFailed')));
    },
    remove: (item) => {
      setError(null);
      const done = item.kind === 'chat' ? removeChat(item.id) : notes.deleteNote(item.id);
      done.then(
        () => onDeleted(item),
        () => setError(t(item.kind === 'chat' ? 'navigation.chats.failedToDelete' : 'notes.deleteFailed')),
      );
    },
  };
  return { actions, error, removeChat };
}
