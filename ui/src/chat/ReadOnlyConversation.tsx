// A stored chat drawn read-only with the chat view's own message rendering: the same turns, the same
// bubbles and cards, without composer, streaming or scroll pinning (the search window's preview).
import { useMemo } from 'react';
import { bubbleLookup, conversationIndex } from '../messages';
import { MessageBody, rendersSomething } from './MessageBody';
import { listedMessages, toShown, type StoredMessage } from './messages';
import { groupTurns, mergeTurn } from './turns';

const NO_TOOLS: ReadonlySet<string> = new Set();

// The turns that draw something; a turn whose content the conversation already shows elsewhere (a
// result-only row, a saved document) is left out as in the chat view.
export function conversationTurns(sessionId: string, stored: readonly StoredMessage[]) {
  const all = stored.map((m) => toShown(m, sessionId));
  const index = conversationIndex(all);
  const turns = groupTurns(listedMessages(all))
    .map((turn) => {
      const merged = mergeTurn(turn);
      return { key: turn.turnKey, merged, lookup: bubbleLookup(merged, index) };
    })
    .filter(({ merged, lookup }) => rendersSomething(merged, lookup));
  return { all, turns };
}

export function ReadOnlyConversation({ sessionId, messages }: { sessionId: string; messages: readonly StoredMessage[] }) {
  const { turns } = useMemo(() => conversationTurns(sessionId, messages), [sessionId, messages]);
  return (
    <div data-read-only-conversation="" className="flex flex-col gap-4">
      {turns.map(({ key, merged, lookup }) => (
        <article key={key} data-message-id={merged.id} data-role={merged.role}>
          <MessageBody message={merged} lookup={lookup} activeToolIds={NO_TOOLS} isStreaming={false} />
        </article>
      ))}
    </div>
  );
}
